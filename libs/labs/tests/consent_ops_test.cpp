/*
 * Tests grant_consent and revoke_consent against a registry seeded with one security-relevant
 * experiment, one standard experiment and a security-relevant flag under the first. The fixture's
 * grant helper supplies an administrator role, an Allow decision, a one-day expiry and a reason,
 * so each case varies only what it tests. Refusals are checked by exact message text and by
 * comparing the whole registry before and after the call. This pins the order in which the checks
 * run and shows that a refused call leaves nothing behind. Successful calls are checked through
 * the returned audit event as well as the stored record.
 */
#include "labs/consent_ops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/slug.hpp"
#include "labs/experiment_ops.hpp"
#include "labs/flag_ops.hpp"
#include "labs_test_support.hpp"

namespace zz::labs {
namespace {

using zz::audit::ActorType;
using zz::audit::AuditCategory;
using zz::audit::AuditEvent;
using zz::audit::AuditResult;
using zz::policy::Decision;
using zz::policy::PolicyActorType;
using zz::policy::PolicyDecision;
using test_support::actor;
using test_support::at;
using test_support::owner;
using test_support::tenant;
using test_support::workspace;

// Compared verbatim with error().text(), so any rewording of the engine's messages must be
// mirrored here.
const std::string kRoleRefused =
    "the granting/revoking principal's role is not authorised to act on security-relevant consent \u2014 "
    "administrator or system only";
const std::string kNotPermitting =
    "the policy decision presented does not permit this action \u2014 fail-closed: only Allow or Warn permit";

// Adds one matched-rule entry per id, each carrying the same effect. The grant test expects
// ruleset_version 4 to be copied into the consent.
PolicyDecision decision(Decision effect, std::vector<std::string> rules = {"r1"}) {
  PolicyDecision d{
      .decision_id = zz::contracts::Uuid::new_v4(),
      .ruleset_id = zz::contracts::PolicyId::generate(),
      .ruleset_version = 4,
      .effect = effect,
      .matched_rules = {},
      .explanation = "x",
      .input_hash = {},
      .evaluated_at = at("2025-01-01T00:00:00Z"),
      .expires_at = std::nullopt,
  };
  for (auto& id : rules) d.matched_rules.push_back({.rule_id = id, .rule_name = std::nullopt, .effect = effect});
  return d;
}

class ConsentOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // The security-relevant experiment expires at experiment_expiry_, which bounds how late a
    // consent may expire. The standard experiment has no expiry.
    auto security = create_experiment(registry_, tenant(), workspace(), "sec", "", owner(),
                                      RiskLevel::SecurityRelevant, t0_, experiment_expiry_);
    ASSERT_TRUE(security.has_value());
    security_ = security->first.experiment_id;
    auto standard = create_experiment(registry_, tenant(), workspace(), "std", "", owner(), RiskLevel::Standard, t0_,
                                      std::nullopt);
    ASSERT_TRUE(standard.has_value());
    standard_ = standard->first.experiment_id;
    // The flag belongs to security_, so a flag-scoped consent is expected to record that
    // experiment's id.
    auto flag = create_flag(registry_, security_, tenant(), workspace(), "k", "d", RiskLevel::SecurityRelevant,
                            std::nullopt, FlagKind::Boolean, {}, FlagValue::boolean(false), actor(), t0_);
    ASSERT_TRUE(flag.has_value());
    flag_ = flag->first.flag_id;
  }

  // With every default left in place, the grant passes all checks against the security-relevant
  // experiment: administrator role, Allow decision, expiry one day after t0_ and a non-blank
  // reason.
  std::expected<std::pair<ExperimentConsent, AuditEvent>, EngineError> grant(
      ConsentScope scope, PolicyActorType role = PolicyActorType::Administrator, Decision effect = Decision::Allow,
      Timestamp expires = at("2025-01-02T00:00:00Z"), std::string reason = "pen test") {
    return grant_consent(registry_, scope, actor(), role, decision(effect), std::move(reason), t0_, expires);
  }

  // Every consent audit event must name the consent as target and the user as actor with no
  // display name. It must also record a successful Authorization event at the given instant.
  static void expect_event(const AuditEvent& event, const std::string& action, const ConsentId& id, Timestamp now) {
    EXPECT_EQ(event.action, action);
    EXPECT_EQ(event.target.target_type, "consent");
    EXPECT_EQ(event.target.target_id, id.to_string());
    EXPECT_EQ(event.actor.actor_type, ActorType::User);
    EXPECT_EQ(event.actor.actor_id, actor().to_string());
    EXPECT_EQ(event.actor.display_name_encrypted, std::nullopt);
    EXPECT_EQ(event.result, AuditResult::Success);
    EXPECT_EQ(event.category, AuditCategory::Authorization);
    EXPECT_EQ(event.occurred_at, now);
  }

  LabsRegistry registry_;
  Timestamp t0_ = at("2025-01-01T00:00:00Z");
  Timestamp experiment_expiry_ = at("2025-03-01T00:00:00Z");
  // Overwritten in SetUp once the registered ids are known.
  ExperimentId security_ = ExperimentId::generate();
  ExperimentId standard_ = ExperimentId::generate();
  FlagId flag_ = FlagId::generate();
};

TEST_F(ConsentOps, GrantRecordsTheDecisionAndTheFlagsExperiment) {
  PolicyDecision warn = decision(Decision::Warn, {"r1", "r2"});
  // A System role with a Warn decision is still permitted. The padded reason is stored as given,
  // not trimmed.
  auto granted = grant_consent(registry_, ConsentScope::flag(flag_), actor(), PolicyActorType::System, warn,
                               "  pen test  ", t0_, at("2025-01-02T00:00:00Z"));
  ASSERT_TRUE(granted.has_value()) << granted.error().text();
  const ExperimentConsent& consent = granted->first;
  EXPECT_EQ(consent.experiment_id, security_);
  EXPECT_EQ(consent.tenant_id, tenant());
  EXPECT_EQ(consent.workspace_id, workspace());
  EXPECT_EQ(consent.scope, ConsentScope::flag(flag_));
  EXPECT_EQ(consent.granted_by, actor());
  EXPECT_EQ(consent.granted_by_role, PolicyActorType::System);
  EXPECT_EQ(consent.policy_decision_id, warn.decision_id);
  EXPECT_EQ(consent.policy_ruleset_id, warn.ruleset_id);
  EXPECT_EQ(consent.policy_ruleset_version, 4u);
  // Rule ids are taken from the decision's matched_rules in their order.
  EXPECT_EQ(consent.policy_matched_rule_ids, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(consent.reason, "  pen test  ");
  EXPECT_EQ(consent.granted_at, t0_);
  EXPECT_EQ(consent.revoked_at, std::nullopt);
  ASSERT_NE(registry_.consent(consent.consent_id), nullptr);
  EXPECT_EQ(*registry_.consent(consent.consent_id), consent);
  expect_event(granted->second, "labs.consent.granted", consent.consent_id, t0_);
}

TEST_F(ConsentOps, GrantRefusalsComeInOrderAndChangeNothing) {
  const FlagId unknown_flag = FlagId::generate();
  const ExperimentId unknown_experiment = ExperimentId::generate();
  struct Case {
    std::string name;
    ConsentScope scope;
    PolicyActorType role;
    Decision effect;
    Timestamp expires;
    std::string reason;
    std::string error;
  };
  const Timestamp ok = at("2025-01-02T00:00:00Z");
  // Cases follow the order in which the checks fire, and each case passes every earlier check.
  // Role comes first, so a User with a Deny gets the role refusal. Decision effect is checked
  // before lookup, so a Deny on an unknown flag never reaches lookup. Lookup comes next. Risk
  // level precedes reason and expiry, which is why the standard experiment case fails on risk
  // despite its blank reason. Going past the experiment's expiry is checked before the blank
  // reason.
  const std::vector<Case> cases = {
      {"user before a deny", ConsentScope::experiment(standard_), PolicyActorType::User, Decision::Deny, ok, "r",
       kRoleRefused},
      {"device", ConsentScope::experiment(security_), PolicyActorType::Device, Decision::Allow, ok, "r", kRoleRefused},
      {"service", ConsentScope::experiment(security_), PolicyActorType::Service, Decision::Allow, ok, "r", kRoleRefused},
      {"product", ConsentScope::experiment(security_), PolicyActorType::Product, Decision::Allow, ok, "r", kRoleRefused},
      {"federation peer", ConsentScope::experiment(security_), PolicyActorType::FederationPeer, Decision::Allow, ok,
       "r", kRoleRefused},
      {"unknown role", ConsentScope::experiment(security_), PolicyActorType::Unknown, Decision::Allow, ok, "r",
       kRoleRefused},
      {"deny before lookup", ConsentScope::flag(unknown_flag), PolicyActorType::Administrator, Decision::Deny, ok, "r",
       kNotPermitting},
      {"require approval", ConsentScope::experiment(security_), PolicyActorType::Administrator,
       Decision::RequireApproval, ok, "r", kNotPermitting},
      {"not applicable", ConsentScope::experiment(security_), PolicyActorType::Administrator, Decision::NotApplicable,
       ok, "r", kNotPermitting},
      {"unknown flag", ConsentScope::flag(unknown_flag), PolicyActorType::Administrator, Decision::Allow, ok, "r",
       "no flag registered under this id"},
      {"unknown experiment", ConsentScope::experiment(unknown_experiment), PolicyActorType::Administrator,
       Decision::Allow, ok, "r", "no experiment registered under this id"},
      {"standard experiment", ConsentScope::experiment(standard_), PolicyActorType::Administrator, Decision::Allow,
       at("2099-01-01T00:00:00Z"), "", "consent grant is only meaningful for security-relevant experiments"},
      {"one second past the experiment", ConsentScope::experiment(security_), PolicyActorType::Administrator,
       Decision::Allow, at("2025-03-01T00:00:01Z"), "", "consent expiry extends beyond its experiment's own expiry"},
      {"blank reason", ConsentScope::experiment(security_), PolicyActorType::Administrator, Decision::Allow, ok,
       " \t", "consent reason must not be empty \u2014 a consent grant must be recorded, not implied"},
      {"expiry at now", ConsentScope::experiment(security_), PolicyActorType::Administrator, Decision::Allow, t0_, "r",
       "consent expiry is not after its grant time \u2014 a consent cannot be granted already expired"},
  };
  // A full copy of the registry; comparing against it after each refusal proves nothing was added
  // or changed.
  const LabsRegistry before = registry_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto granted = grant(c.scope, c.role, c.effect, c.expires, c.reason);
    ASSERT_FALSE(granted.has_value());
    EXPECT_EQ(granted.error().text(), c.error);
    EXPECT_EQ(registry_, before);
  }
  // A refusal for an unknown experiment also carries the id it failed on, reachable through
  // experiment_id().
  auto unknown = grant(ConsentScope::experiment(unknown_experiment));
  ASSERT_FALSE(unknown.has_value());
  ASSERT_NE(unknown.error().experiment_id(), nullptr);
  EXPECT_EQ(*unknown.error().experiment_id(), unknown_experiment);
}

TEST_F(ConsentOps, ExpiryEqualToTheExperimentsIsAccepted) {
  // An expiry equal to the experiment's own is accepted; only a later one is refused, as in the
  // one-second case above.
  auto granted = grant(ConsentScope::experiment(security_), PolicyActorType::Administrator, Decision::Allow,
                       experiment_expiry_);
  ASSERT_TRUE(granted.has_value()) << granted.error().text();
  EXPECT_EQ(granted->first.expires_at, experiment_expiry_);
  // Several consents may cover the same flag; the experiment is still a draft.
  EXPECT_TRUE(grant(ConsentScope::flag(flag_)).has_value());
  // Both grants are stored, so a second consent covering the same flag is not treated as a
  // duplicate.
  EXPECT_EQ(registry_.consents.size(), 2u);
}

TEST_F(ConsentOps, RevokeSetsTheInstantOnce) {
  auto granted = grant(ConsentScope::experiment(security_));
  ASSERT_TRUE(granted.has_value());
  const ConsentId id = granted->first.consent_id;
  const Timestamp later = at("2025-02-01T00:00:00Z");  // after the consent expired: still revocable

  // A User role is refused even for a consent that exists.
  auto by_user = revoke_consent(registry_, id, actor(), PolicyActorType::User, later);
  ASSERT_FALSE(by_user.has_value());
  EXPECT_EQ(by_user.error().text(), kRoleRefused);
  auto unknown = revoke_consent(registry_, ConsentId::generate(), actor(), PolicyActorType::User, later);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text(), kRoleRefused);  // role first
  // Once the role is allowed, an unknown id is refused by the lookup.
  auto missing = revoke_consent(registry_, ConsentId::generate(), actor(), PolicyActorType::System, later);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "no consent registered under this id");

  auto revoked = revoke_consent(registry_, id, actor(), PolicyActorType::System, later);
  ASSERT_TRUE(revoked.has_value()) << revoked.error().text();
  expect_event(*revoked, "labs.consent.revoked", id, later);
  EXPECT_EQ(registry_.consent(id)->revoked_at, later);

  // A second revocation is refused even from a different allowed role, and the first revoked_at
  // instant is kept.
  auto again = revoke_consent(registry_, id, actor(), PolicyActorType::Administrator, at("2025-02-02T00:00:00Z"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "consent has already been revoked");
  EXPECT_EQ(registry_.consent(id)->revoked_at, later);
}

}  // namespace
}  // namespace zz::labs
