/*
 * Tests the registry-level feature flag operations: creating a flag under an experiment, adding
 * rules, enabling, disabling and retiring, and engaging or clearing the kill switch. Each
 * operation returns an audit event on success. The fixture builds experiments created at t0_ with
 * an expiry of 2025-06-01, started unless asked otherwise. It also builds flags under them and
 * inserts consent records straight into the registry. Several cases fail more than one check at
 * once, to fix the order in which checks run. Refusals must leave the flags map or the flag
 * unchanged.
 */
#include "labs/flag_ops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/slug.hpp"
#include "labs/experiment_ops.hpp"
#include "labs_test_support.hpp"

namespace zz::labs {
namespace {

using zz::audit::ActorType;
using zz::audit::AuditCategory;
using zz::audit::AuditEvent;
using zz::audit::AuditResult;
using test_support::actor;
using test_support::at;
using test_support::owner;
using test_support::tenant;
using test_support::workspace;

class FlagOps : public ::testing::Test {
 protected:
  // Creates an experiment as owner at t0_ with a fixed expiry. It starts the experiment at the
  // same instant unless start is false, in which case the experiment stays in Draft.
  ExperimentId experiment(RiskLevel risk, bool start = true) {
    auto created = create_experiment(registry_, tenant(), workspace(), "exp", "", owner(), risk, t0_,
                                     at("2025-06-01T00:00:00Z"));
    EXPECT_TRUE(created.has_value());
    const ExperimentId id = created->first.experiment_id;
    if (start) {
      EXPECT_TRUE(start_experiment(registry_, id, owner(), t0_).has_value());
    }
    return id;
  }

  // The flag kind is taken from the default value and no variants are declared, so a variant
  // default yields a flag that fails its invariant check.
  std::expected<std::pair<FeatureFlag, AuditEvent>, EngineError> create(const ExperimentId& experiment_id,
                                                                        RiskLevel risk, FlagValue default_value,
                                                                        std::optional<GuardedCapability> guard = {}) {
    return create_flag(registry_, experiment_id, tenant(), workspace(), "k", "d", risk, guard,
                       default_value.kind(), {}, default_value, actor(), t0_);
  }

  // A Standard boolean flag defaulting to false passes each create check, so tests can focus on
  // later operations.
  FlagId flag(const ExperimentId& experiment_id, RiskLevel risk = RiskLevel::Standard) {
    auto created = create(experiment_id, risk, FlagValue::boolean(false));
    EXPECT_TRUE(created.has_value()) << created.error().text();
    return created->first.flag_id;
  }

  // Copies the test-support consent and gives it a fresh id, the requested experiment and the
  // requested scope. It stores the consent directly, without going through any operation. It
  // returns a reference to the stored entry so a test can change it in place, as the revocation
  // below does.
  ExperimentConsent& consent(const ExperimentId& experiment_id, ConsentScope scope) {
    ExperimentConsent c = test_support::experiment_consent();
    c.consent_id = ConsentId::generate();
    c.experiment_id = experiment_id;
    c.scope = scope;
    return registry_.consents.insert_or_assign(c.consent_id, c).first->second;
  }

  // Flag events have the same shape as experiment events but use target type "flag". The category
  // is a parameter because kill-switch events are Security rather than Configuration.
  static void expect_event(const AuditEvent& event, const std::string& action, const FlagId& id,
                           AuditCategory category, Timestamp now) {
    EXPECT_EQ(event.action, action);
    EXPECT_EQ(event.product_id, zz::contracts::vellari_product());
    EXPECT_EQ(event.target.target_type, "flag");
    EXPECT_EQ(event.target.target_id, id.to_string());
    EXPECT_EQ(event.actor.actor_type, ActorType::User);
    EXPECT_EQ(event.actor.actor_id, actor().to_string());
    EXPECT_EQ(event.actor.display_name_encrypted, std::nullopt);
    EXPECT_EQ(event.result, AuditResult::Success);
    EXPECT_EQ(event.category, category);
    EXPECT_EQ(event.occurred_at, now);
  }

  LabsRegistry registry_;
  // t1_ lies after t0_, so operations at t1_ come after the experiment started and the flag was
  // created.
  Timestamp t0_ = at("2025-01-01T00:00:00Z");
  Timestamp t1_ = at("2025-01-10T00:00:00Z");
};

TEST_F(FlagOps, CreateStoresADraftAndReturnsItsEvent) {
  const ExperimentId exp = experiment(RiskLevel::SecurityRelevant, false);
  auto created = create(exp, RiskLevel::Standard, FlagValue::boolean(true));  // standard flag under security experiment
  ASSERT_TRUE(created.has_value()) << created.error().text();
  const auto& [flag, event] = *created;
  ASSERT_NE(registry_.flag(flag.flag_id), nullptr);
  EXPECT_EQ(*registry_.flag(flag.flag_id), flag);
  EXPECT_EQ(flag.status, FlagStatus::Draft);
  EXPECT_EQ(flag.experiment_id, exp);
  expect_event(event, "labs.flag.created", flag.flag_id, AuditCategory::Configuration, t0_);
}

TEST_F(FlagOps, CreateChecksInOrder) {
  // Builds experiments in the Active, Killed, Retired and Paused states; the retired one goes
  // there straight from Draft.
  const ExperimentId standard = experiment(RiskLevel::Standard);
  const ExperimentId killed = experiment(RiskLevel::Standard);
  ASSERT_TRUE(kill_experiment(registry_, killed, owner(), t0_).has_value());
  const ExperimentId retired = experiment(RiskLevel::Standard, false);
  ASSERT_TRUE(retire_experiment(registry_, retired, owner(), t0_).has_value());
  const ExperimentId paused = experiment(RiskLevel::Standard);
  ASSERT_TRUE(pause_experiment(registry_, paused, owner(), t0_).has_value());
  struct Case {
    std::string name;
    ExperimentId experiment;
    RiskLevel risk;
    FlagValue default_value;
    std::string expected;  // empty: created
  };
  // The killed case also pairs a security flag with a Standard experiment, which shows the closed
  // check comes first. The invariant case passes the risk pairing but fails because a variant
  // default declares no variants. A paused parent still accepts new flags.
  const std::vector<Case> cases = {
      {"unknown experiment", ExperimentId::generate(), RiskLevel::SecurityRelevant, FlagValue::boolean(true),
       "no experiment registered under this id"},
      {"killed, before the risk check", killed, RiskLevel::SecurityRelevant, FlagValue::boolean(true),
       "the parent experiment is retired or killed and accepts no new flags"},
      {"retired", retired, RiskLevel::Standard, FlagValue::boolean(false),
       "the parent experiment is retired or killed and accepts no new flags"},
      {"security flag, standard experiment, before invariants", standard, RiskLevel::SecurityRelevant,
       FlagValue::boolean(true), "a security-relevant flag cannot belong to a Standard-risk experiment"},
      {"invariant", standard, RiskLevel::Standard, FlagValue::variant("x"),
       "a variant-kind flag must declare at least one variant"},
      {"paused experiment accepts flags", paused, RiskLevel::Standard, FlagValue::boolean(false), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refusals are checked by the count of stored flags, since a refused create has no flag id to
    // look up.
    const std::size_t before = registry_.flags.size();
    auto created = create(c.experiment, c.risk, c.default_value);
    if (c.expected.empty()) {
      EXPECT_TRUE(created.has_value());
    } else {
      ASSERT_FALSE(created.has_value());
      EXPECT_EQ(created.error().text(), c.expected);
      EXPECT_EQ(registry_.flags.size(), before);
    }
  }
}

TEST_F(FlagOps, AddRuleAppendsOrRefusesLeavingTheRules) {
  const FlagId id = flag(experiment(RiskLevel::Standard));
  // A valid rule: its boolean value matches the flag kind and the name is not yet used.
  auto first = add_flag_rule(registry_, id, {"r1", EligibilityCriteria::percentage_rollout(10), FlagValue::boolean(true)},
                             actor(), t1_);
  ASSERT_TRUE(first.has_value());
  expect_event(*first, "labs.flag.rule_added", id, AuditCategory::Configuration, t1_);
  // Adding a rule also stamps the flag's updated_at.
  EXPECT_EQ(registry_.flag(id)->updated_at, t1_);

  // The snapshot lets both refusals below be shown to leave the rules and the timestamps as they
  // were.
  const FeatureFlag before = *registry_.flag(id);
  auto duplicate = add_flag_rule(registry_, id, {"r1", EligibilityCriteria::percentage_rollout(20), FlagValue::boolean(true)},
                                 actor(), at("2025-01-11T00:00:00Z"));
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().text(), "duplicate rule name on the same flag");
  // The name is new, but a percentage value on a Boolean flag is refused for the type mismatch.
  auto mismatch = add_flag_rule(registry_, id, {"r2", EligibilityCriteria::percentage_rollout(20), FlagValue::percentage(3)},
                                actor(), at("2025-01-11T00:00:00Z"));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().text(), "flag kind Boolean does not match the type of its default value");
  EXPECT_EQ(*registry_.flag(id), before);

  // A retired flag still accepts new rules.
  ASSERT_TRUE(retire_flag(registry_, id, actor(), t1_).has_value());
  EXPECT_TRUE(add_flag_rule(registry_, id, {"r3", EligibilityCriteria::percentage_rollout(1), FlagValue::boolean(true)},
                            actor(), t1_)
                  .has_value());
  auto unknown = add_flag_rule(registry_, FlagId::generate(),
                               {"r", EligibilityCriteria::percentage_rollout(1), FlagValue::boolean(true)}, actor(), t1_);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text(), "no flag registered under this id");
}

TEST_F(FlagOps, EnableChecksExperimentThenConsentThenStatus) {
  // A started security-relevant experiment, a paused one and a Draft one, covering the parent
  // states enable_flag checks.
  const ExperimentId active = experiment(RiskLevel::SecurityRelevant);
  const ExperimentId paused = experiment(RiskLevel::Standard);
  ASSERT_TRUE(pause_experiment(registry_, paused, owner(), t0_).has_value());
  const ExperimentId draft = experiment(RiskLevel::Standard, false);

  const FlagId under_paused = flag(paused);
  // Enabling under a paused parent is refused, with the same text as for a killed or retired one.
  auto refused = enable_flag(registry_, under_paused, actor(), t1_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "the parent experiment is retired or killed and accepts no new flags");
  auto under_draft = enable_flag(registry_, flag(draft), actor(), t1_);
  ASSERT_FALSE(under_draft.has_value());
  // A Draft parent is refused with the ExperimentClosed kind as well.
  EXPECT_EQ(under_draft.error().kind(), EngineErrorKind::ExperimentClosed);

  // The experiment expires at 2025-06-01: enabling at that instant works, a nanosecond later not.
  const FlagId standard = flag(active);
  auto late = enable_flag(registry_, standard, actor(), at("2025-06-01T00:00:00.000000001Z"));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().text(), "the experiment has passed its own expiry and can no longer be enabled");
  // The late attempt left the flag in Draft, so enabling it at the expiry instant itself succeeds.
  auto on_time = enable_flag(registry_, standard, actor(), at("2025-06-01T00:00:00Z"));
  ASSERT_TRUE(on_time.has_value());
  expect_event(*on_time, "labs.flag.enabled", standard, AuditCategory::Configuration, at("2025-06-01T00:00:00Z"));

  const FlagId secure = flag(active, RiskLevel::SecurityRelevant);
  // A security-relevant flag needs a covering consent, and none exists yet.
  auto none = enable_flag(registry_, secure, actor(), t1_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(),
            "no active (unexpired, unrevoked) consent covers this security-relevant enablement request");
  consent(active, ConsentScope::flag(standard));  // another flag of the same experiment
  // A consent scoped to a different flag does not count, so the error is still NoActiveConsent
  // rather than the lapsed-consent one.
  EXPECT_EQ(enable_flag(registry_, secure, actor(), t1_).error().kind(), EngineErrorKind::NoActiveConsent);
  // A matching flag-scoped consent revoked before t1_ gives a different error than having no
  // consent at all, and the flag stays in Draft.
  consent(active, ConsentScope::flag(secure)).revoked_at = at("2025-01-05T00:00:00Z");
  auto lapsed = enable_flag(registry_, secure, actor(), t1_);
  ASSERT_FALSE(lapsed.has_value());
  EXPECT_EQ(lapsed.error().text(), "that consent has already expired or been revoked");
  EXPECT_EQ(registry_.flag(secure)->status, FlagStatus::Draft);

  // An experiment-scoped consent covers flags of that experiment, including this one.
  consent(active, ConsentScope::experiment(active));
  ASSERT_TRUE(enable_flag(registry_, secure, actor(), t1_).has_value());
  EXPECT_EQ(registry_.flag(secure)->status, FlagStatus::Active);
  // Once the consent passes, enabling an already Active flag is an illegal transition.
  auto again = enable_flag(registry_, secure, actor(), t1_);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "illegal flag status transition");
  // After the consent expires the consent error comes before the transition error.
  auto expired = enable_flag(registry_, secure, actor(), at("2025-03-01T00:00:00Z"));
  ASSERT_FALSE(expired.has_value());
  // Relies on the test-support consents having lapsed by 2025-03-01; ConsentInactive is reported
  // even though the flag is already Active.
  EXPECT_EQ(expired.error().kind(), EngineErrorKind::ConsentInactive);
}

TEST_F(FlagOps, EnableOfAFlagWithoutItsExperimentNamesTheExperiment) {
  // Stores a flag whose experiment_id matches no experiment, going around create_flag, which would
  // refuse it.
  FeatureFlag orphan = test_support::boolean_flag();
  orphan.experiment_id = ExperimentId::generate();
  registry_.flags.emplace(orphan.flag_id, orphan);
  auto refused = enable_flag(registry_, orphan.flag_id, actor(), t1_);
  ASSERT_FALSE(refused.has_value());
  ASSERT_EQ(refused.error().kind(), EngineErrorKind::ExperimentNotFound);
  // The error carries the missing experiment's id, not the flag's id.
  EXPECT_EQ(*refused.error().experiment_id(), orphan.experiment_id);
}

TEST_F(FlagOps, DisableRetireAndKillSwitch) {
  const ExperimentId exp = experiment(RiskLevel::Standard);
  const FlagId id = flag(exp);
  // A Draft flag cannot be disabled; it must be enabled first.
  auto disable_draft = disable_flag(registry_, id, actor(), t1_);
  ASSERT_FALSE(disable_draft.has_value());
  EXPECT_EQ(disable_draft.error().text(), "illegal flag status transition");
  ASSERT_TRUE(enable_flag(registry_, id, actor(), t1_).has_value());
  auto disabled = disable_flag(registry_, id, actor(), t1_);
  ASSERT_TRUE(disabled.has_value());
  expect_event(*disabled, "labs.flag.disabled", id, AuditCategory::Configuration, t1_);
  // Retiring succeeds from the state that disable leaves the flag in.
  auto retired = retire_flag(registry_, id, actor(), t1_);
  ASSERT_TRUE(retired.has_value());
  expect_event(*retired, "labs.flag.retired", id, AuditCategory::Configuration, t1_);

  // The kill switch ignores the status and what it was before.
  for (int round = 0; round < 2; ++round) {
    // Two rounds show that triggering is idempotent, even on a retired flag. A second trigger on
    // an engaged switch still succeeds and emits another event.
    auto triggered = trigger_kill_switch(registry_, id, actor(), t1_);
    ASSERT_TRUE(triggered.has_value());
    expect_event(*triggered, "labs.flag.kill_switch_triggered", id, AuditCategory::Security, t1_);
    EXPECT_TRUE(registry_.flag(id)->kill_switch_engaged);
  }
  for (int round = 0; round < 2; ++round) {
    // Clearing likewise succeeds twice, each time with a Security-category event.
    auto cleared = clear_kill_switch(registry_, id, actor(), t1_);
    ASSERT_TRUE(cleared.has_value());
    expect_event(*cleared, "labs.flag.kill_switch_cleared", id, AuditCategory::Security, t1_);
    EXPECT_FALSE(registry_.flag(id)->kill_switch_engaged);
  }
  // All five operations share one signature, so the brace list deduces a single function-pointer
  // type. Each reports an unknown flag id with the same error.
  for (auto* op : {&disable_flag, &retire_flag, &enable_flag, &trigger_kill_switch, &clear_kill_switch}) {
    auto missing = op(registry_, FlagId::generate(), actor(), t1_);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "no flag registered under this id");
  }
}

}  // namespace
}  // namespace zz::labs
