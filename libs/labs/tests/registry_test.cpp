/*
 * Tests LabsRegistry's JSON form, its read-time validation and its lookup. The form has three maps
 * keyed by UUID text (experiments, flags, consents) plus an evaluations array, and all four
 * members are required. Reading fails as a whole if any key, member or stored record fails, and it
 * passes the inner error message through unchanged. One test runs evaluate to fill the evaluations
 * before checking that writing and reading agree.
 */
#include "labs/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "labs_test_support.hpp"

namespace zz::labs {
namespace {

using test_support::draft_experiment;
using test_support::id_of;
using test_support::read_text;
using test_support::write_text;

namespace json = zz::contracts::json;

// The exact text an empty registry writes, with members in this order.
constexpr const char* kEmpty = R"({"experiments":{},"flags":{},"consents":{},"evaluations":[]})";

// A stored experiment's JSON with the given id and name.
std::string experiment_text(const std::string& id, const std::string& name) {
  LabExperiment experiment = draft_experiment();
  experiment.experiment_id = id_of<ExperimentId>(id);
  experiment.name = name;
  return write_text(experiment);
}

TEST(RegistryJson, EmptyRegistryWritesFourMembersAndReadsBack) {
  const LabsRegistry empty;
  EXPECT_EQ(write_text(empty), kEmpty);
  auto back = read_text<LabsRegistry>(kEmpty);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, empty);
}

// Each of the first four texts drops one member. The last repeats "flags", which is refused as a
// duplicate rather than last-wins, unlike repeated keys inside a map.
TEST(RegistryJson, EveryMemberIsRequired) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"flags":{},"consents":{},"evaluations":[]})", "missing field `experiments`"},
      {R"({"experiments":{},"consents":{},"evaluations":[]})", "missing field `flags`"},
      {R"({"experiments":{},"flags":{},"evaluations":[]})", "missing field `consents`"},
      {R"({"experiments":{},"flags":{},"consents":{}})", "missing field `evaluations`"},
      {R"({"experiments":{},"flags":{},"consents":{},"evaluations":[],"flags":{}})", "duplicate field `flags`"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto read = read_text<LabsRegistry>(text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, error);
  }
}

// The values here are empty objects, yet the error is the UUID one, so a bad key is reported
// before its value is checked.
TEST(RegistryJson, MapKeysMustBeUuids) {
  const std::vector<std::string> cases = {
      R"({"experiments":{"not-a-uuid":{}},"flags":{},"consents":{},"evaluations":[]})",
      R"({"experiments":{},"flags":{"not-a-uuid":{}},"consents":{},"evaluations":[]})",
      R"({"experiments":{},"flags":{},"consents":{"not-a-uuid":{}},"evaluations":[]})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto read = read_text<LabsRegistry>(text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "UUID parsing failed: invalid character: found `n` at 1");
  }
}

// Ended one second before it started, so the nested experiment's own error becomes the registry
// read's error.
TEST(RegistryJson, AnInvalidExperimentFailsTheWholeRead) {
  LabExperiment experiment = draft_experiment();
  experiment.status = ExperimentStatus::Killed;
  experiment.started_at = test_support::at("2025-01-02T00:00:00Z");
  experiment.ended_at = test_support::at("2025-01-01T23:59:59Z");
  const std::string text = R"({"experiments":{")" + std::string(test_support::kExperiment) +
                           R"(":)" + write_text(experiment) + R"(},"flags":{},"consents":{},"evaluations":[]})";
  auto read = read_text<LabsRegistry>(text);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message, "experiment ended before it started");
}

// The second entry under the same key replaces the first. Its stored experiment_id differs from
// the key and is not checked. Lookup goes by map key: the key finds "second", and the record's own
// id finds nothing.
TEST(RegistryJson, LaterDuplicateKeyReplacesTheEarlierAndKeysAreNotCheckedAgainstIds) {
  const std::string key = "aaaaaaaa-0000-4000-8000-000000000001";
  const std::string other_id = "bbbbbbbb-0000-4000-8000-000000000002";
  const std::string text = R"({"experiments":{")" + key + R"(":)" + experiment_text(key, "first") + R"(,")" + key +
                           R"(":)" + experiment_text(other_id, "second") +
                           R"(},"flags":{},"consents":{},"evaluations":[]})";
  auto read = read_text<LabsRegistry>(text);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  ASSERT_EQ(read->experiments.size(), 1u);
  const LabExperiment* found = read->experiment(id_of<ExperimentId>(key));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "second");
  EXPECT_EQ(found->experiment_id, id_of<ExperimentId>(other_id));
  EXPECT_EQ(read->experiment(id_of<ExperimentId>(other_id)), nullptr);
}

// Ids inserted as ff, 00, 0a, a0 must be written as 00, 0a, a0, ff. json::write is used directly
// so the member order of the experiments object can be inspected.
TEST(RegistryJson, WritesMapsInAscendingKeyOrder) {
  LabsRegistry registry;
  for (const char* id : {"ff000000-0000-4000-8000-000000000000", "00000000-0000-4000-8000-000000000000",
                         "0a000000-0000-4000-8000-000000000000", "a0000000-0000-4000-8000-000000000000"}) {
    LabExperiment experiment = draft_experiment();
    experiment.experiment_id = id_of<ExperimentId>(id);
    registry.experiments.insert_or_assign(experiment.experiment_id, experiment);
  }
  json::Document document;
  const json::Value written = json::write(registry, document.GetAllocator());
  std::vector<std::string> keys;
  for (const auto& member : written["experiments"].GetObject()) keys.emplace_back(member.name.GetString());
  EXPECT_EQ(keys, (std::vector<std::string>{"00000000-0000-4000-8000-000000000000",
                                            "0a000000-0000-4000-8000-000000000000",
                                            "a0000000-0000-4000-8000-000000000000",
                                            "ff000000-0000-4000-8000-000000000000"}));
  auto back = read_text<LabsRegistry>(write_text(registry));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, registry);
}

// The experiment and the flag are made Active so evaluate succeeds. The 100% rollout rule always
// matches, so the last evaluation's reason is rule_matched("beta").
TEST(RegistryJson, FlagsConsentsAndEvaluationsRoundTrip) {
  LabsRegistry registry;
  LabExperiment experiment = draft_experiment();
  experiment.status = ExperimentStatus::Active;
  registry.experiments.insert_or_assign(experiment.experiment_id, experiment);
  FeatureFlag flag = test_support::boolean_flag();
  flag.status = FlagStatus::Active;
  flag.rules.push_back({"beta", EligibilityCriteria::percentage_rollout(100), FlagValue::boolean(true)});
  registry.flags.insert_or_assign(flag.flag_id, flag);
  const ExperimentConsent consent = test_support::experiment_consent();
  registry.consents.insert_or_assign(consent.consent_id, consent);
  // Built from the shared tenant, workspace and subject, with environment Staging and actor User;
  // the two nullopt slots stay empty.
  CohortContext context{test_support::tenant(), test_support::workspace(), "web", EnvironmentTier::Staging,
                        std::nullopt, PolicyActorType::User, std::nullopt, test_support::subject()};
  // Two evaluations at different instants leave records in evaluations for the round trip below.
  ASSERT_TRUE(registry.evaluate(flag.flag_id, context, test_support::at("2025-01-03T00:00:00Z")).has_value());
  ASSERT_TRUE(registry.evaluate(flag.flag_id, context, test_support::at("2025-01-04T00:00:00Z")).has_value());

  const std::string text = write_text(registry);
  auto back = read_text<LabsRegistry>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, registry);
  // Writing the read-back registry reproduces identical text, so the output is stable.
  EXPECT_EQ(write_text(*back), text);
  EXPECT_EQ(back->evaluations.back().reason, EvaluationReason::rule_matched("beta"));
}

// Each case nests one bad record. A percentage outcome on a boolean flag reports the kind-mismatch
// message. The 101 rollout is spliced into written text by replacing the 10-character empty rules
// array. A reason of one space counts as empty. An evaluation with a non-UUID flag_id fails on
// that id.
TEST(RegistryJson, AStoredRecordBreakingItsInvariantsFailsTheWholeRead) {
  FeatureFlag default_on = test_support::boolean_flag();
  default_on.risk_level = RiskLevel::SecurityRelevant;
  default_on.default_value = FlagValue::boolean(true);
  FeatureFlag bad_rule = test_support::boolean_flag();
  bad_rule.rules = {{"r", EligibilityCriteria::percentage_rollout(10), FlagValue::percentage(5)}};
  ExperimentConsent blank = test_support::experiment_consent();
  blank.reason = " ";
  const std::string flag_key = R"("0a0b0c0d-0e0f-4011-8213-141516171819":)";
  const std::string consent_key = R"("c0c0c0c0-1111-4222-8333-444444444444":)";
  std::string rollout_101 = write_text(test_support::boolean_flag());
  rollout_101.replace(rollout_101.find(R"("rules":[])"), 10,
                      R"("rules":[{"name":"r","criteria":{"percentage_rollout":101},"outcome":{"bool":true}}])");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"experiments":{},"flags":{)" + flag_key + write_text(default_on) + R"(},"consents":{},"evaluations":[]})",
       "security-relevant flags must default to the off value (false, or 0%) \u2014 there is no way to express a "
       "default-on experimental security flag"},
      {R"({"experiments":{},"flags":{)" + flag_key + write_text(bad_rule) + R"(},"consents":{},"evaluations":[]})",
       "flag kind Boolean does not match the type of its default value"},
      {R"({"experiments":{},"flags":{)" + flag_key + rollout_101 + R"(},"consents":{},"evaluations":[]})",
       "percentage 101 out of range 0..=100"},
      {R"({"experiments":{},"flags":{},"consents":{)" + consent_key + write_text(blank) + R"(},"evaluations":[]})",
       "consent reason must not be empty \u2014 a consent grant must be recorded, not implied"},
      {R"({"experiments":{},"flags":{},"consents":{},"evaluations":[{"flag_id":"x"}]})",
       "UUID parsing failed: invalid character: found `x` at 1"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto read = read_text<LabsRegistry>(text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, error);
  }
}

// An unknown id gives nullptr. On a non-const registry, experiment() returns a mutable pointer
// into the stored record, so the rename shows through the const overload.
TEST(RegistryLookup, FindsByKeyOrNothing) {
  LabsRegistry registry;
  const LabExperiment experiment = draft_experiment();
  registry.experiments.insert_or_assign(experiment.experiment_id, experiment);
  EXPECT_EQ(registry.experiment(ExperimentId::generate()), nullptr);
  LabExperiment* stored = registry.experiment(experiment.experiment_id);
  ASSERT_NE(stored, nullptr);
  stored->name = "renamed";
  const LabsRegistry& view = registry;
  ASSERT_NE(view.experiment(experiment.experiment_id), nullptr);
  EXPECT_EQ(view.experiment(experiment.experiment_id)->name, "renamed");
}

}  // namespace
}  // namespace zz::labs
