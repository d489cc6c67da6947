#pragma once
// Fixed events and JSON helpers shared by the audit tests.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "audit/audit_event.hpp"
#include "contracts/json.hpp"

namespace audit_test {

namespace json = tandrel_contracts::json;

inline tandrel_contracts::Timestamp at(std::string_view text) { return *tandrel_contracts::Timestamp::from_str(text); }

inline tandrel_contracts::Uuid uuid(std::string_view text) { return *tandrel_contracts::Uuid::parse(text); }

// A new event as a registry operation would build it, with a known event_id.
inline tandrel_audit::AuditEvent fixed_event() {
  auto event = tandrel_audit::AuditEvent::create(
      tandrel_contracts::vellari_product(),
      tandrel_audit::Actor{tandrel_audit::ActorType::Administrator, "cli", std::nullopt},
      tandrel_audit::Target{"experiment", "exp-1"}, "labs.experiment.created", tandrel_audit::AuditResult::Success,
      tandrel_audit::AuditCategory::Configuration, at("2025-03-01T12:00:00Z"));
  event.event_id = *tandrel_contracts::AuditEventId::from_str("6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b");
  return event;
}

// Compact JSON with members in the order they were built (unlike
// write_compact_sorted), so member order can be asserted.
inline std::string compact_in_order(const json::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

template <class T>
std::string to_compact(const T& record) {
  json::Document doc;
  return compact_in_order(json::write(record, doc.GetAllocator()));
}

// Parses `text` and reads it as T; a syntax error fails the test.
template <class T>
json::Read<T> read_text(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message);
  if (!doc) return std::unexpected(doc.error());
  return json::read<T>(*doc);
}

}  // namespace audit_test
