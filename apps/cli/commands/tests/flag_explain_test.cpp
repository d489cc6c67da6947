// flag explain against evaluation: over many random registries, contexts and
// flags, explain's value and reason are what evaluation records.

#include "commands/flag_explain.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "commands/flag_text.hpp"
#include "test_support/json_text.hpp"
#include "labs/registry.hpp"

namespace zz::commands {

using support::OutputMode;
namespace {

namespace json = zz::contracts::json;
using namespace zz::labs;

// Builds a distinct id from a kind byte and an index byte, so ids of different kinds never
// collide; for example, kind 2 with n 3 gives the fourth flag id. Bytes 6 and 8 are the same in
// every id built this way.
template <class IdType>
IdType nth_id(std::uint8_t kind, std::uint8_t n) {
  zz::contracts::Uuid uuid{};
  uuid.bytes[0] = kind;
  uuid.bytes[15] = n;
  uuid.bytes[6] = 0x40;
  uuid.bytes[8] = 0x80;
  return IdType::from_uuid(uuid);
}

using zz_test::at;

// Yields random registries, contexts and flag ids from one seeded generator, so a run of the test
// is repeatable from its seed.
class RandomRegistry {
 public:
  explicit RandomRegistry(unsigned seed) : random_(seed) {}

  // Each call draws a new registry: 3 experiments, 4 flags and 3 consents, all in tenant 4/0 and
  // workspace 5/0.
  LabsRegistry registry() {
    LabsRegistry out;
    for (std::uint8_t e = 0; e < 3; ++e) {
      const auto id = nth_id<ExperimentId>(1, e);
      out.experiments.emplace(id, LabExperiment{
                                      .experiment_id = id,
                                      .tenant_id = tenant(),
                                      .workspace_id = workspace(),
                                      .name = "e" + std::to_string(e),
                                      .description = "",
                                      .owner_principal_id = nth_id<IdentityId>(9, 0),
                                      .risk_level = pick(2) == 0 ? RiskLevel::Standard : RiskLevel::SecurityRelevant,
                                      .status = static_cast<ExperimentStatus>(pick(5)),
                                      .created_at = at("2025-01-01T00:00:00Z"),
                                      .updated_at = at("2025-01-01T00:00:00Z"),
                                      .started_at = std::nullopt,
                                      .ended_at = std::nullopt,
                                      .expires_at = expiry(),
                                  });
    }
    // Flags use indices 0 to 3 under kind 2, and flag_id below draws from 0 to 4, so index 4 is
    // never registered.
    for (std::uint8_t f = 0; f < 4; ++f) {
      FeatureFlag flag = random_flag(nth_id<FlagId>(2, f));
      out.flags.emplace(flag.flag_id, std::move(flag));
    }
    for (std::uint8_t c = 0; c < 3; ++c) {
      const auto id = nth_id<ConsentId>(3, c);
      // Each consent names one of the three experiments at random.
      const auto experiment = nth_id<ExperimentId>(1, static_cast<std::uint8_t>(pick(3)));
      out.consents.emplace(
          id, ExperimentConsent{
                  .consent_id = id,
                  .experiment_id = experiment,
                  .tenant_id = tenant(),
                  .workspace_id = workspace(),
                  .scope = pick(2) == 0 ? ConsentScope::experiment(experiment)
                                        : ConsentScope::flag(nth_id<FlagId>(2, static_cast<std::uint8_t>(pick(4)))),
                  .granted_by = nth_id<IdentityId>(9, 0),
                  .granted_by_role = PolicyActorType::Administrator,
                  .policy_decision_id = zz::contracts::Uuid{},
                  .policy_ruleset_id = nth_id<zz::contracts::PolicyId>(8, 0),
                  .policy_ruleset_version = 1,
                  .policy_matched_rule_ids = {},
                  .reason = "r",
                  .granted_at = at("2025-01-01T00:00:00Z"),
                  .expires_at = pick(2) == 0 ? at("2025-02-01T00:00:00Z") : at("2025-12-01T00:00:00Z"),
                  .revoked_at = pick(4) == 0 ? std::optional(at("2025-01-02T00:00:00Z")) : std::nullopt,
              });
    }
    return out;
  }

  // Tenant and workspace index 0 match the registry's, and index 1 does not, so each one fits in
  // about half of the draws.
  CohortContext context() {
    return CohortContext{
        .tenant_id = nth_id<TenantId>(4, static_cast<std::uint8_t>(pick(2))),
        .workspace_id = nth_id<WorkspaceId>(5, static_cast<std::uint8_t>(pick(2))),
        .product_id = std::nullopt,
        .environment = static_cast<EnvironmentTier>(pick(4)),
        .region = pick(2) == 0 ? std::nullopt : std::optional(*RegionId::validate(pick(2) == 0 ? "eu" : "us")),
        .role = pick(2) == 0 ? PolicyActorType::User : PolicyActorType::Administrator,
        .version = std::nullopt,
        .subject = subject(),
    };
  }

  // Mostly a registered flag, sometimes one that is not.
  FlagId flag_id() { return nth_id<FlagId>(2, static_cast<std::uint8_t>(pick(5))); }

 private:
  // Draws uniformly from 0 to n - 1; n must be at least 1.
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }
  static TenantId tenant() { return nth_id<TenantId>(4, 0); }
  static WorkspaceId workspace() { return nth_id<WorkspaceId>(5, 0); }
  // Eight possible subjects, so explicit allow and deny lists often contain the context's subject.
  Pseudonym subject() { return nth_id<Pseudonym>(6, static_cast<std::uint8_t>(pick(8))); }

  // No expiry, one already past at the test's clock, or one still ahead, each drawn one time in
  // three.
  std::optional<Timestamp> expiry() {
    switch (pick(3)) {
      case 0:
        return std::nullopt;
      case 1:
        return at("2025-02-01T00:00:00Z");
      default:
        return at("2025-12-01T00:00:00Z");
    }
  }

  // Eight cases drawn uniformly; the last one draws a rollout percentage from 0 to 100 inclusive.
  EligibilityCriteria criteria() {
    switch (pick(8)) {
      case 0:
        // Matches the context's tenant in about half of the draws, since context() picks tenant 0
        // or 1.
        return EligibilityCriteria::tenant_in({nth_id<TenantId>(4, 0)});
      case 1:
        return EligibilityCriteria::workspace_in({nth_id<WorkspaceId>(5, 1)});
      case 2:
        return EligibilityCriteria::environment_is(static_cast<EnvironmentTier>(pick(4)));
      case 3:
        return EligibilityCriteria::region_is(*RegionId::validate("eu"));
      case 4:
        return EligibilityCriteria::role_is(PolicyActorType::Administrator);
      case 5:
        return EligibilityCriteria::explicit_allow({subject(), subject()});
      case 6:
        return EligibilityCriteria::explicit_deny({subject(), subject()});
      default:
        return EligibilityCriteria::percentage_rollout(static_cast<std::uint8_t>(pick(101)));
    }
  }

  // Builds a boolean flag with random status, kill switch and rules; the rules are added after
  // construction.
  FeatureFlag random_flag(FlagId id) {
    // About one flag in six guards a capability; such a flag is always security-relevant, and its
    // default is true.
    const bool guard = pick(6) == 0;
    FeatureFlag flag{
        .flag_id = id,
        .tenant_id = tenant(),
        .workspace_id = workspace(),
        // One in four names an experiment that is not registered.
        .experiment_id = nth_id<ExperimentId>(1, static_cast<std::uint8_t>(pick(4))),
        .flag_key = "key-" + std::to_string(pick(3)),
        .description = "",
        .risk_level = guard || pick(2) == 0 ? RiskLevel::SecurityRelevant : RiskLevel::Standard,
        .guarded_capability = guard ? std::optional(GuardedCapability::Encryption) : std::nullopt,
        .kind = FlagKind::Boolean,
        .variants = {},
        .default_value = FlagValue::boolean(guard),
        .rules = {},
        .kill_switch_engaged = pick(4) == 0,
        .status = pick(3) == 0 ? static_cast<FlagStatus>(pick(4)) : FlagStatus::Active,
        .created_at = at("2025-01-01T00:00:00Z"),
        .updated_at = at("2025-01-01T00:00:00Z"),
    };
    // Zero to four rules, each with a random criterion and the value true.
    const unsigned rules = pick(5);
    for (unsigned r = 0; r < rules; ++r) {
      flag.rules.push_back(EligibilityRule{"rule-" + std::to_string(r), criteria(), FlagValue::boolean(true)});
    }
    return flag;
  }

  std::mt19937 random_;
};

// Compares explain_flag with evaluation on 4000 requests: 200 registries with 20 requests each.
TEST(FlagExplain, ValueAndReasonAreWhatEvaluationRecords) {
  // The fixed seed makes every run draw the same cases.
  RandomRegistry random(20250301);
  const Timestamp now = at("2025-03-01T10:00:00Z");
  std::size_t explained = 0;
  std::set<int> reasons;
  for (int round = 0; round < 200; ++round) {
    const LabsRegistry registry = random.registry();
    for (int request = 0; request < 20; ++request) {
      SCOPED_TRACE("round " + std::to_string(round) + " request " + std::to_string(request));
      const FlagId flag_id = random.flag_id();
      const CohortContext context = random.context();
      const auto explanation = explain_flag(registry, flag_id, context, now, OutputMode::Json);
      // Evaluation runs on a copy, because it appends to evaluations; explain is given the
      // untouched registry.
      LabsRegistry evaluated = registry;
      const auto value = evaluated.evaluate(flag_id, context, now);
      // Both must succeed or fail together; on failure, their error texts must match.
      ASSERT_EQ(explanation.has_value(), value.has_value());
      if (!value) {
        EXPECT_EQ(explanation.error().text(), value.error().text());
        continue;
      }
      ++explained;
      const auto document = json::parse(*explanation);
      ASSERT_TRUE(document.has_value()) << *explanation;
      // The evaluation just made is the last one recorded.
      const FlagEvaluation& recorded = evaluated.evaluations.back();
      EXPECT_EQ((*document)["result"].GetString(), one_line(recorded.result));
      const auto reason = json::read<EvaluationReason>((*document)["reason"]);
      ASSERT_TRUE(reason.has_value());
      EXPECT_EQ(*reason, recorded.reason);
      // Records each reason kind seen, for the coverage check after the loops.
      reasons.insert(static_cast<int>(recorded.reason.kind));
      // The text form ends with the same value and reason.
      const auto text = explain_flag(registry, flag_id, context, now, OutputMode::Text);
      ASSERT_TRUE(text.has_value());
      EXPECT_TRUE(text->ends_with("value: " + one_line(recorded.result) + "\nreason: " +
                                  reason_text(recorded.reason) + "\n"))
          << *text;
    }
  }
  // Most requests name a registered flag, and every reason comes up.
  EXPECT_GT(explained, 2000U);
  // Requires all seven reason kinds to have come up across the random cases.
  EXPECT_EQ(reasons.size(), 7U);
}

}  // namespace
}  // namespace zz::commands
