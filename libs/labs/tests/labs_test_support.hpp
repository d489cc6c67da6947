/*
 * Tests build their records from these fixed UUID constants and the factory functions. Each
 * factory returns a fresh value, so a test can change its copy freely. The flag and the consent
 * refer to the same experiment, tenant and workspace ids as draft_experiment(). Tests that compare
 * written JSON byte for byte depend on these exact values.
 */
#pragma once
// Fixed identifiers, instants and records shared by the labs tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "contracts/ids.hpp"
#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "test_support/json_text.hpp"
#include "labs/consent.hpp"
#include "labs/experiment.hpp"
#include "labs/flag.hpp"

namespace zz::labs::test_support {

namespace json = zz::contracts::json;
using zz_test::at;
using zz_test::compact_in_order;
using zz_test::read_text;
using zz_test::write_text;

// Parses the text as a UUID and wraps it through IdType::from_uuid. A malformed literal is
// reported as a test failure that names the text.
template <class IdType>
IdType id_of(std::string_view text) {
  auto parsed = zz::contracts::Uuid::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return IdType::from_uuid(*parsed);
}

// Fixed ids used across fixtures and in exact expected JSON text.
inline constexpr std::string_view kExperiment = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
inline constexpr std::string_view kTenant = "11111111-2222-4333-8444-555555555555";
inline constexpr std::string_view kWorkspace = "22222222-3333-4444-8555-666666666666";
inline constexpr std::string_view kOwner = "33333333-4444-4555-8666-777777777777";
inline constexpr std::string_view kActor = "44444444-5555-4666-8777-888888888888";

// Each call builds a new value from the constant text.
inline TenantId tenant() { return id_of<TenantId>(kTenant); }
inline WorkspaceId workspace() { return id_of<WorkspaceId>(kWorkspace); }
inline IdentityId owner() { return id_of<IdentityId>(kOwner); }
inline IdentityId actor() { return id_of<IdentityId>(kActor); }

// A valid draft standard experiment with fixed id, created at 2025-01-01.
inline LabExperiment draft_experiment() {
  // started_at, ended_at and expires_at stay empty to match Draft; tests needing them set them on
  // their own copy.
  return LabExperiment{
      .experiment_id = id_of<ExperimentId>(kExperiment),
      .tenant_id = tenant(),
      .workspace_id = workspace(),
      .name = "checkout-flow",
      .description = "new checkout",
      .owner_principal_id = owner(),
      .risk_level = RiskLevel::Standard,
      .status = ExperimentStatus::Draft,
      .created_at = at("2025-01-01T00:00:00Z"),
      .updated_at = at("2025-01-01T00:00:00Z"),
      .started_at = std::nullopt,
      .ended_at = std::nullopt,
      .expires_at = std::nullopt,
  };
}

// Pseudonym used as the evaluation subject in cohort contexts.
inline constexpr std::string_view kSubject = "5d1e8a2c-7b3f-4e9a-8c6d-0b1a2f3e4d5c";
inline Pseudonym subject() { return id_of<Pseudonym>(kSubject); }

// A valid draft standard boolean flag of draft_experiment(), defaulting to false.
inline FeatureFlag boolean_flag() {
  // This flag id is written inline rather than as a named constant, and the flag JSON tests expect
  // it verbatim in written text.
  return FeatureFlag{
      .flag_id = id_of<FlagId>("0a0b0c0d-0e0f-4011-8213-141516171819"),
      .tenant_id = tenant(),
      .workspace_id = workspace(),
      .experiment_id = id_of<ExperimentId>(kExperiment),
      .flag_key = "checkout-flow",
      .description = "new checkout",
      .risk_level = RiskLevel::Standard,
      .guarded_capability = std::nullopt,
      .kind = FlagKind::Boolean,
      .variants = {},
      .default_value = FlagValue::boolean(false),
      .rules = {},
      .kill_switch_engaged = false,
      .status = FlagStatus::Draft,
      .created_at = at("2025-01-01T00:00:00Z"),
      .updated_at = at("2025-01-01T00:00:00Z"),
  };
}

// A valid experiment-scoped consent on draft_experiment(), granted at
// 2025-01-02 and expiring at 2025-02-01.
inline ExperimentConsent experiment_consent() {
  // Scope and experiment_id both name kExperiment. policy_decision_id stores the raw Uuid taken
  // out of a typed DecisionId.
  return ExperimentConsent{
      .consent_id = id_of<ConsentId>("c0c0c0c0-1111-4222-8333-444444444444"),
      .experiment_id = id_of<ExperimentId>(kExperiment),
      .tenant_id = tenant(),
      .workspace_id = workspace(),
      .scope = ConsentScope::experiment(id_of<ExperimentId>(kExperiment)),
      .granted_by = owner(),
      .granted_by_role = PolicyActorType::Administrator,
      .policy_decision_id = id_of<zz::contracts::DecisionId>("d0d0d0d0-1111-4222-8333-444444444444").uuid(),
      .policy_ruleset_id = id_of<zz::contracts::PolicyId>("e0e0e0e0-1111-4222-8333-444444444444"),
      .policy_ruleset_version = 3,
      .policy_matched_rule_ids = {"allow-admins"},
      .reason = "pen test window",
      .granted_at = at("2025-01-02T00:00:00Z"),
      .expires_at = at("2025-02-01T00:00:00Z"),
      .revoked_at = std::nullopt,
  };
}

}  // namespace zz::labs::test_support
