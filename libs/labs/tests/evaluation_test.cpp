/*
 * Exercises flag evaluation end to end. It covers registry evaluation, the matches and
 * rollout_bucket helpers, the context JSON and hash that get recorded, the cap on the evaluation
 * log, enumerate_enabled, and the traced decide. The Evaluate fixture builds one active experiment
 * holding one active boolean flag. Each test then changes single fields through flag() and
 * experiment(), which point into the registry's maps, so a change applies to the next evaluation.
 * The evaluate helper checks both the returned value and the newest log entry, and returns that
 * entry's reason; this is how tests see which step decided. Fixed tables pin bucketing and hashing
 * against independently computed BLAKE3 results.
 */
#include "labs/evaluation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "labs/flag_queries.hpp"
#include "labs/registry.hpp"
#include "labs_test_support.hpp"

namespace zz::labs {
namespace {

using test_support::at;
using test_support::id_of;

using enum EvaluationReasonKind;

// Production tier, fixture tenant and workspace, role User, and every optional left empty. Tests
// change only the field they probe, and with no region set, a region_is criterion can never match
// this context.
CohortContext context_for(Pseudonym subject) {
  return CohortContext{
      .tenant_id = test_support::tenant(),
      .workspace_id = test_support::workspace(),
      .product_id = std::nullopt,
      .environment = EnvironmentTier::Production,
      .region = std::nullopt,
      .role = PolicyActorType::User,
      .version = std::nullopt,
      .subject = subject,
  };
}

// A registry with one active experiment (expiring 2025-06-01) holding one
// active flag, set up so that each test can break exactly one condition.
class Evaluate : public ::testing::Test {
 protected:
  // Only the experiment is made SecurityRelevant; the flag keeps the risk level from boolean_flag.
  // The traced tests show that the consent step appears only after a test raises the flag's own
  // risk_level. started_at is set so the experiment counts as running.
  void SetUp() override {
    LabExperiment experiment = test_support::draft_experiment();
    experiment.status = ExperimentStatus::Active;
    experiment.started_at = experiment.created_at;
    experiment.expires_at = at("2025-06-01T00:00:00Z");
    experiment.risk_level = RiskLevel::SecurityRelevant;
    experiment_id_ = experiment.experiment_id;
    registry_.experiments.emplace(experiment_id_, experiment);
    FeatureFlag flag = test_support::boolean_flag();
    flag.status = FlagStatus::Active;
    flag_id_ = flag.flag_id;
    registry_.flags.emplace(flag_id_, flag);
  }

  // Both accessors dereference without checking, so they are only valid while SetUp's entries
  // remain in the maps. The missing-experiment test clears them and afterwards calls only
  // evaluate.
  FeatureFlag& flag() { return *registry_.flag(flag_id_); }
  LabExperiment& experiment() { return *registry_.experiment(experiment_id_); }

  // Checks the value twice, as returned and as logged in evaluations.back(). It returns the logged
  // reason so callers can assert which step produced the result. If evaluate fails, the test is
  // marked failed but the log is still inspected.
  EvaluationReason evaluate(const CohortContext& context, FlagValue expected, Timestamp now) {
    auto value = registry_.evaluate(flag_id_, context, now);
    EXPECT_TRUE(value.has_value());
    if (value) {
      EXPECT_EQ(*value, expected);
    }
    EXPECT_EQ(registry_.evaluations.back().result, expected);
    return registry_.evaluations.back().reason;
  }

  LabsRegistry registry_;
  ExperimentId experiment_id_ = id_of<ExperimentId>(test_support::kExperiment);
  FlagId flag_id_ = test_support::boolean_flag().flag_id;
  // now_ lies before both the experiment expiry set in SetUp and the consent expiry the tests use,
  // so neither expiry blocks an evaluation at now_.
  Timestamp now_ = at("2025-02-01T00:00:00Z");
};

// Starts with every blocking condition true at once, then lifts them one at a time. Each assertion
// shows that the earliest failing step wins. The order is: guard; experiment status, flag status
// and expiry; kill switch; consent; explicit deny; rules in list order; and finally the default.
TEST_F(Evaluate, EachStepShadowsTheLaterOnes) {
  const Pseudonym subject = test_support::subject();
  const CohortContext context = context_for(subject);
  const auto on = FlagValue::boolean(true);
  const auto off = FlagValue::boolean(false);
  // Rules that would all match: an allow first, and a deny placed after it.
  flag().rules = {
      {"allow-me", EligibilityCriteria::explicit_allow({subject}), on},
      {"everyone", EligibilityCriteria::percentage_rollout(100), on},
      {"deny-me", EligibilityCriteria::explicit_deny({subject}), on},
  };
  flag().risk_level = RiskLevel::SecurityRelevant;
  flag().kill_switch_engaged = true;
  flag().status = FlagStatus::Draft;
  experiment().status = ExperimentStatus::Paused;
  flag().guarded_capability = GuardedCapability::Encryption;
  // The guarded flag breaks its own invariants here (default off); evaluation
  // does not look at them, only at the guard.
  EXPECT_EQ(evaluate(context, on, now_).kind, GuardedCapabilityEnforced);

  flag().guarded_capability.reset();
  EXPECT_EQ(evaluate(context, off, now_).kind, Inactive);  // paused experiment, draft flag, kill switch
  experiment().status = ExperimentStatus::Active;
  EXPECT_EQ(evaluate(context, off, now_).kind, Inactive);  // draft flag
  flag().status = FlagStatus::Active;
  // One nanosecond past the experiment's expires_at counts as expired. The next line shows the
  // expiry instant itself still passes and reaches the kill switch, so expiry is strictly after
  // expires_at.
  EXPECT_EQ(evaluate(context, off, at("2025-06-01T00:00:00.000000001Z")).kind, Inactive);  // expired
  EXPECT_EQ(evaluate(context, off, at("2025-06-01T00:00:00Z")).kind, KillSwitchEngaged);
  flag().kill_switch_engaged = false;
  EXPECT_EQ(evaluate(context, off, now_).kind, ConsentMissingOrExpired);
  ExperimentConsent consent = test_support::experiment_consent();
  consent.expires_at = at("2025-03-01T00:00:00Z");
  registry_.consents.emplace(consent.consent_id, consent);
  // Consent lapses the same way, strictly after its expires_at. At now_ it covers the request, and
  // evaluation moves on to the deny pass.
  EXPECT_EQ(evaluate(context, off, at("2025-03-01T00:00:00.000000001Z")).kind, ConsentMissingOrExpired);
  // deny-me is last in the list yet beats the earlier allow-me, because deny criteria are checked
  // in their own pass before any rule is matched.
  EXPECT_EQ(evaluate(context, off, now_).kind, ExplicitDenylist);
  flag().rules.pop_back();
  // With the deny gone, the first matching rule in list order wins and its name is recorded.
  // everyone would also match but is never reached.
  EXPECT_EQ(evaluate(context, on, now_), EvaluationReason::rule_matched("allow-me"));
  // A fresh pseudonym is not in allow-me's list, so it falls through to the 100% rollout.
  EXPECT_EQ(evaluate(context_for(Pseudonym::generate()), on, now_), EvaluationReason::rule_matched("everyone"));
  flag().rules.pop_back();
  // Only allow-me remains. A stranger matches no rule and receives the flag's default value,
  // false.
  EXPECT_EQ(evaluate(context_for(Pseudonym::generate()), off, now_).kind, Default);
}

// The two failures differ. A flag whose experiment is missing still evaluates to Inactive with its
// default, and the evaluation is logged. An unknown flag id returns an error and appends nothing
// to evaluations.
TEST_F(Evaluate, MissingExperimentIsInactiveAndUnknownFlagRecordsNothing) {
  registry_.experiments.clear();
  EXPECT_EQ(evaluate(context_for(test_support::subject()), FlagValue::boolean(false), now_).kind, Inactive);
  const std::size_t recorded = registry_.evaluations.size();
  auto unknown = registry_.evaluate(FlagId::generate(), context_for(test_support::subject()), now_);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text(), "no flag registered under this id");
  EXPECT_EQ(registry_.evaluations.size(), recorded);
}

// The record takes tenant, workspace and subject from the caller's context rather than from the
// flag, so a context from another tenant is logged exactly as given.
TEST_F(Evaluate, RecordsTheContextsIdentifiersAndHash) {
  CohortContext context = context_for(test_support::subject());
  context.tenant_id = TenantId::generate();  // not the flag's tenant
  context.version = "1.2.3";
  ASSERT_TRUE(registry_.evaluate(flag_id_, context, now_).has_value());
  const FlagEvaluation& recorded = registry_.evaluations.back();
  EXPECT_EQ(recorded.flag_id, flag_id_);
  EXPECT_EQ(recorded.tenant_id, context.tenant_id);
  EXPECT_EQ(recorded.workspace_id, context.workspace_id);
  EXPECT_EQ(recorded.subject, context.subject);
  EXPECT_EQ(recorded.context_hash, context_hash(context));
  EXPECT_EQ(recorded.evaluated_at, now_);

  // The reason is written as a bare string, the unit form checked in EvaluationReasonJson below.
  // The whole record must read back equal to what was written.
  const std::string text = test_support::write_text(recorded);
  EXPECT_NE(text.find("\"reason\":\"default\""), std::string::npos) << text;
  auto read = test_support::read_text<FlagEvaluation>(text);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, recorded);
}

// Runs max_recorded_evaluations + 1 evaluations, one second apart, so exactly one entry must be
// evicted. The surviving front is offset 1 and the back is offset max, which shows the oldest
// entry is dropped first.
TEST_F(Evaluate, LogKeepsTheNewestTenThousand) {
  const CohortContext context = context_for(test_support::subject());
  for (std::size_t i = 0; i <= max_recorded_evaluations; ++i) {
    ASSERT_TRUE(registry_.evaluate(flag_id_, context, now_.saturating_add_seconds(static_cast<std::int64_t>(i))));
  }
  ASSERT_EQ(registry_.evaluations.size(), max_recorded_evaluations);
  EXPECT_EQ(registry_.evaluations.front().evaluated_at, now_.saturating_add_seconds(1));
  EXPECT_EQ(registry_.evaluations.back().evaluated_at,
            now_.saturating_add_seconds(static_cast<std::int64_t>(max_recorded_evaluations)));
}

// Each criterion is tested directly against one context and a twin that differs only by region. An
// empty workspace list matches nothing.
TEST(Matches, EachCriterion) {
  const FeatureFlag flag = test_support::boolean_flag();
  CohortContext context = context_for(test_support::subject());
  context.environment = EnvironmentTier::Staging;
  context.role = PolicyActorType::Service;
  CohortContext with_region = context;
  with_region.region = *RegionId::validate("eu-west");
  const auto other_tenant = TenantId::generate();
  // Rows hold a pointer so each can choose between context and with_region without copying. Both
  // contexts outlive the loop.
  struct Case {
    std::string name;
    EligibilityCriteria criteria;
    const CohortContext* context;
    bool expected;
  };
  // The rollout rows show that a percentage matches when the subject's bucket is below it. Bucket
  // 50 passes at 51 and fails at 50; 0 admits no bucket and 100 admits every bucket from 0 to 99.
  const std::vector<Case> cases = {
      {"tenant in", EligibilityCriteria::tenant_in({other_tenant, context.tenant_id}), &context, true},
      {"tenant not in", EligibilityCriteria::tenant_in({other_tenant}), &context, false},
      {"workspace in", EligibilityCriteria::workspace_in({context.workspace_id}), &context, true},
      {"workspace not in", EligibilityCriteria::workspace_in({}), &context, false},
      {"environment equal", EligibilityCriteria::environment_is(EnvironmentTier::Staging), &context, true},
      {"environment differs", EligibilityCriteria::environment_is(EnvironmentTier::Production), &context, false},
      {"region equal", EligibilityCriteria::region_is(*RegionId::validate("eu-west")), &with_region, true},
      {"region differs", EligibilityCriteria::region_is(*RegionId::validate("eu-west-2")), &with_region, false},
      {"no region never matches", EligibilityCriteria::region_is(*RegionId::validate("eu-west")), &context, false},
      {"role equal", EligibilityCriteria::role_is(PolicyActorType::Service), &context, true},
      {"role differs", EligibilityCriteria::role_is(PolicyActorType::User), &context, false},
      {"subject allowed", EligibilityCriteria::explicit_allow({context.subject}), &context, true},
      {"subject not allowed", EligibilityCriteria::explicit_allow({Pseudonym::generate()}), &context, false},
      {"deny never matches in the match pass", EligibilityCriteria::explicit_deny({context.subject}), &context, false},
      // checkout-flow puts this subject in bucket 50
      {"rollout 51 covers bucket 50", EligibilityCriteria::percentage_rollout(51), &context, true},
      {"rollout 50 does not", EligibilityCriteria::percentage_rollout(50), &context, false},
      {"rollout 0 never", EligibilityCriteria::percentage_rollout(0), &context, false},
      {"rollout 100 always", EligibilityCriteria::percentage_rollout(100), &context, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches(c.criteria, flag, *c.context), c.expected);
  }
}

TEST(RolloutBucket, AgreesWithAnIndependentBlake3) {
  // Expected buckets computed with b3sum over the key bytes followed by the 16
  // UUID bytes: first four digest bytes, big-endian, modulo 100.
  struct Case {
    std::string key;
    std::string_view subject;
    std::uint32_t bucket;
  };
  const std::vector<Case> cases = {
      {"checkout-flow", "5d1e8a2c-7b3f-4e9a-8c6d-0b1a2f3e4d5c", 50},
      {"checkout-flow", "00000000-0000-0000-0000-000000000000", 92},
      {"checkout-flow", "ffffffff-ffff-ffff-ffff-ffffffffffff", 78},
      {"beta", "5d1e8a2c-7b3f-4e9a-8c6d-0b1a2f3e4d5c", 54},
      {"beta", "00000000-0000-0000-0000-000000000000", 65},
      {"rollout-key-with-a-longer-name", "ffffffff-ffff-ffff-ffff-ffffffffffff", 7},
      {std::string(300, 'k'), "5d1e8a2c-7b3f-4e9a-8c6d-0b1a2f3e4d5c", 6},
  };
  for (const Case& c : cases) {
    // The key is truncated to 32 characters so the 300-character row still gives a readable trace.
    SCOPED_TRACE(c.key.substr(0, 32) + " " + std::string(c.subject));
    EXPECT_EQ(rollout_bucket(c.key, id_of<Pseudonym>(c.subject)), c.bucket);
  }
}

// context_json writes every member in a fixed order, with null for unset optionals and no
// whitespace. context_hash is computed over exactly that text, so changing any field changes the
// hash.
TEST(ContextHash, HashesTheFixedOrderCompactJson) {
  CohortContext context = context_for(test_support::subject());
  EXPECT_EQ(context_json(context),
            "{\"tenant_id\":\"11111111-2222-4333-8444-555555555555\","
            "\"workspace_id\":\"22222222-3333-4444-8555-666666666666\",\"product_id\":null,"
            "\"environment\":\"production\",\"region\":null,\"role\":\"user\",\"version\":null,"
            "\"subject\":\"5d1e8a2c-7b3f-4e9a-8c6d-0b1a2f3e4d5c\"}");
  // b3sum of the text above.
  EXPECT_EQ(context_hash(context).to_string(),
            "blake3:3e09d6d3940e629b7c9781489b4d79ee020af1c2b67a009b104f146405a5166c");

  // The quote in product_id checks that the hashed text is escaped JSON. Enum members appear in
  // snake_case, for example federation_peer.
  context.product_id = "web\"app";
  context.environment = EnvironmentTier::Staging;
  context.region = *RegionId::validate("eu-west");
  context.role = PolicyActorType::FederationPeer;
  context.version = "1.2.3";
  EXPECT_EQ(context_json(context),
            "{\"tenant_id\":\"11111111-2222-4333-8444-555555555555\","
            "\"workspace_id\":\"22222222-3333-4444-8555-666666666666\",\"product_id\":\"web\\\"app\","
            "\"environment\":\"staging\",\"region\":\"eu-west\",\"role\":\"federation_peer\",\"version\":\"1.2.3\","
            "\"subject\":\"5d1e8a2c-7b3f-4e9a-8c6d-0b1a2f3e4d5c\"}");
  EXPECT_EQ(context_hash(context).to_string(),
            "blake3:403424c11f0031c0328557988f20c081e231b000ea62dedc97409e86a9398347");
  CohortContext other_version = context;
  other_version.version = "1.2.4";
  // Contexts differing only in version must hash differently, so version takes part in the hash.
  EXPECT_NE(context_hash(other_version), context_hash(context));
}

// Reasons without data are written as a bare snake_case string. rule_matched alone is an object
// that wraps its rule name. Each form must read back to an equal reason.
TEST(EvaluationReasonJson, UnitNamesAndTheRuleObject) {
  const std::vector<std::pair<EvaluationReason, std::string>> cases = {
      {EvaluationReason::of(GuardedCapabilityEnforced), "\"guarded_capability_enforced\""},
      {EvaluationReason::of(Inactive), "\"inactive\""},
      {EvaluationReason::of(KillSwitchEngaged), "\"kill_switch_engaged\""},
      {EvaluationReason::of(ConsentMissingOrExpired), "\"consent_missing_or_expired\""},
      {EvaluationReason::of(ExplicitDenylist), "\"explicit_denylist\""},
      {EvaluationReason::rule_matched("r1"), "{\"rule_matched\":{\"rule\":\"r1\"}}"},
      {EvaluationReason::of(Default), "\"default\""},
  };
  for (const auto& [reason, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(test_support::write_text(reason), text);
    auto read = test_support::read_text<EvaluationReason>(text);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, reason);
  }
  // Reading rejects a mismatched shape: rule_matched written as a bare string, or a unit reason
  // written as an object.
  EXPECT_FALSE(test_support::read_text<EvaluationReason>("\"rule_matched\"").has_value());
  EXPECT_FALSE(test_support::read_text<EvaluationReason>("{\"inactive\":{}}").has_value());
}

// Reuses the Evaluate fixture, so the listing sees the same active experiment and flag.
class EnumerateEnabled : public Evaluate {};

// Each entry is rendered as "key: reason" so a whole listing compares as one vector. A flag
// disappears whenever it could serve only its default at that moment.
TEST_F(EnumerateEnabled, ListsWhatCanServeMoreThanItsDefault) {
  auto listed = [&](Timestamp now) {
    std::vector<std::string> reasons;
    for (const EnabledFlag& e : enumerate_enabled(registry_, now)) reasons.push_back(e.flag_key + ": " + e.reason);
    return reasons;
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(listed(now_), (Lines{"checkout-flow: active"}));
  experiment().status = ExperimentStatus::Paused;
  EXPECT_EQ(listed(now_), Lines{});
  experiment().status = ExperimentStatus::Active;
  // Past the experiment's expiry, the flag is no longer listed.
  EXPECT_EQ(listed(at("2025-06-01T00:00:00.000000001Z")), Lines{});
  flag().kill_switch_engaged = true;
  EXPECT_EQ(listed(now_), Lines{});
  flag().kill_switch_engaged = false;

  flag().risk_level = RiskLevel::SecurityRelevant;
  // Once the flag is security-relevant, it stays hidden until a live consent covers it. The reason
  // text then says so.
  EXPECT_EQ(listed(now_), Lines{});
  ExperimentConsent consent = test_support::experiment_consent();
  consent.expires_at = at("2025-03-01T00:00:00Z");
  registry_.consents.emplace(consent.consent_id, consent);
  EXPECT_EQ(listed(now_), (Lines{"checkout-flow: active \u2014 covered by an unexpired, unrevoked consent"}));
  EXPECT_EQ(listed(at("2025-03-01T00:00:00.000000001Z")), Lines{});

  // A guarded flag in draft, kill-switched, whose experiment is gone, comes
  // first by id; flags are listed in id order, not in order of creation.
  FeatureFlag guarded = test_support::boolean_flag();
  guarded.flag_id = id_of<FlagId>("00000000-0000-4000-8000-000000000001");
  guarded.flag_key = "tls";
  guarded.experiment_id = ExperimentId::generate();
  guarded.risk_level = RiskLevel::SecurityRelevant;
  guarded.guarded_capability = GuardedCapability::Encryption;
  guarded.default_value = FlagValue::boolean(true);
  guarded.kill_switch_engaged = true;
  registry_.flags.emplace(guarded.flag_id, guarded);
  FeatureFlag orphan = test_support::boolean_flag();
  orphan.flag_id = id_of<FlagId>("00000000-0000-4000-8000-000000000002");
  orphan.flag_key = "orphan";
  orphan.status = FlagStatus::Active;
  orphan.experiment_id = ExperimentId::generate();
  registry_.flags.emplace(orphan.flag_id, orphan);
  const auto entries = enumerate_enabled(registry_, now_);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0], (EnabledFlag{"tls", "guarded capability \u2014 permanently enforced, cannot be evaluated off",
                                     guarded.flag_id, guarded.experiment_id, RiskLevel::SecurityRelevant,
                                     GuardedCapability::Encryption}));
  EXPECT_EQ(entries[1].flag_id, flag_id_);
}

}  // namespace
}  // namespace zz::labs

namespace zz::labs {
namespace {

// Renders the steps as tokens: the kind name, an optional rule index, an optional @bucket, then +
// for Held and - otherwise. For example, rule2@50+ means the rule at index 2 held at bucket 50.
// The kinds array is indexed by the DecisionStepKind value, so its names must follow that enum's
// order.
std::string trace_text(const FlagDecision& decision) {
  static constexpr const char* kinds[] = {"guard", "experiment", "status", "kill", "consent", "deny", "rule"};
  std::string out;
  for (const DecisionStep& step : decision.steps) {
    if (!out.empty()) out += ' ';
    out += kinds[static_cast<int>(step.kind)];
    if (step.rule_index) out += std::to_string(*step.rule_index);
    if (step.bucket) out += "@" + std::to_string(*step.bucket);
    out += step.verdict == StepVerdict::Held ? "+" : "-";
  }
  return out;
}

// The bucket is computed first so that half's percentage is bucket + 1 and is sure to match.
// staging fails because the context is production, and deny-other names a stranger. The deny step
// is tagged with the deny rule's index 1, and the rule pass still visits that rule as rule1 and
// fails it. With the flag at its default risk level, no consent step appears.
TEST_F(Evaluate, TheTracedDecisionNamesEachStepAndChangesNothing) {
  const Pseudonym subject = test_support::subject();
  const CohortContext context = context_for(subject);
  const auto on = FlagValue::boolean(true);
  const std::uint32_t bucket = rollout_bucket(flag().flag_key, subject);
  flag().rules = {
      {"staging", EligibilityCriteria::environment_is(EnvironmentTier::Staging), on},
      {"deny-other", EligibilityCriteria::explicit_deny({Pseudonym::generate()}), on},
      {"half", EligibilityCriteria::percentage_rollout(static_cast<std::uint8_t>(bucket + 1)), on},
  };
  struct Case {
    const char* name;
    void (*arrange)(FeatureFlag&, LabExperiment&);
    const char* trace;
    EvaluationReasonKind reason;
    std::optional<std::size_t> rule;
  };
  // Cases whose trace ends in a space get this suffix appended, because the bucket is only known
  // at run time.
  const std::string rollout = "rule2@" + std::to_string(bucket) + "+";
  const Case cases[] = {
      {"guard", [](FeatureFlag& f, LabExperiment&) { f.guarded_capability = GuardedCapability::Encryption; },
       "guard+", GuardedCapabilityEnforced, std::nullopt},
      {"paused experiment", [](FeatureFlag&, LabExperiment& e) { e.status = ExperimentStatus::Paused; },
       "guard- experiment-", Inactive, std::nullopt},
      {"disabled flag", [](FeatureFlag& f, LabExperiment&) { f.status = FlagStatus::Disabled; },
       "guard- experiment+ status-", Inactive, std::nullopt},
      {"kill switch", [](FeatureFlag& f, LabExperiment&) { f.kill_switch_engaged = true; },
       "guard- experiment+ status+ kill+", KillSwitchEngaged, std::nullopt},
      {"no consent", [](FeatureFlag& f, LabExperiment&) { f.risk_level = RiskLevel::SecurityRelevant; },
       "guard- experiment+ status+ kill- consent-", ConsentMissingOrExpired, std::nullopt},
      {"rollout", [](FeatureFlag&, LabExperiment&) {},
       "guard- experiment+ status+ kill- deny1- rule0- rule1- ", RuleMatched, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on its own copy so that changes do not leak into later cases.
    LabsRegistry registry = registry_;
    c.arrange(*registry.flag(flag_id_), *registry.experiment(experiment_id_));
    const LabsRegistry before = registry;
    const FlagDecision decision =
        decide(registry, flag_id_, *registry.flag(flag_id_), context, now_, StepTrace::Record);
    std::string expected = c.trace;
    if (expected.ends_with(' ')) expected += rollout;
    EXPECT_EQ(trace_text(decision), expected);
    EXPECT_EQ(decision.reason.kind, c.reason);
    EXPECT_EQ(decision.rule_index, c.rule);
    // decide must leave the registry unchanged, and the Skip run must record no steps yet reach
    // the same value and reason.
    EXPECT_TRUE(registry == before);
    const FlagDecision untraced =
        decide(registry, flag_id_, *registry.flag(flag_id_), context, now_, StepTrace::Skip);
    EXPECT_TRUE(untraced.steps.empty());
    EXPECT_EQ(untraced.value, decision.value);
    EXPECT_EQ(untraced.reason, decision.reason);
  }
}

// With consent in place, the trace stops at five steps, ending on the consent step that names the
// covering consent. The decision falls to Default with no bucket recorded.
TEST_F(Evaluate, ACoveringConsentIsNamedInItsStep) {
  flag().risk_level = RiskLevel::SecurityRelevant;
  ExperimentConsent consent = test_support::experiment_consent();
  consent.expires_at = at("2025-03-01T00:00:00Z");
  registry_.consents.emplace(consent.consent_id, consent);
  const FlagDecision decision =
      decide(registry_, flag_id_, flag(), context_for(test_support::subject()), now_, StepTrace::Record);
  ASSERT_EQ(decision.steps.size(), 5u);
  EXPECT_EQ(decision.steps[4].kind, DecisionStepKind::Consent);
  EXPECT_EQ(decision.steps[4].consent, consent.consent_id);
  EXPECT_EQ(decision.reason.kind, Default);
  EXPECT_FALSE(decision.bucket.has_value());
}

}  // namespace
}  // namespace zz::labs
