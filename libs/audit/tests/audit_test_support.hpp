#pragma once
// Fixed events and JSON helpers shared by the audit tests.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "audit/audit_event.hpp"
#include "contracts/json.hpp"
#include "test_support/json_text.hpp"

namespace audit_test {

namespace json = zz::contracts::json;
using zz_test::at;
using zz_test::compact_in_order;
using zz_test::read_text;
using zz_test::write_text;

inline zz::contracts::Uuid uuid(std::string_view text) { return *zz::contracts::Uuid::parse(text); }

// A new event as a registry operation would build it, with a known event_id.
inline zz::audit::AuditEvent fixed_event() {
  auto event = zz::audit::AuditEvent::create(
      zz::contracts::vellari_product(),
      zz::audit::Actor{zz::audit::ActorType::Administrator, "cli", std::nullopt},
      zz::audit::Target{"experiment", "exp-1"}, "labs.experiment.created", zz::audit::AuditResult::Success,
      zz::audit::AuditCategory::Configuration, at("2025-03-01T12:00:00Z"));
  event.event_id = *zz::contracts::AuditEventId::from_str("6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b");
  return event;
}

}  // namespace audit_test
