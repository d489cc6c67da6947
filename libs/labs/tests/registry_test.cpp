#include "labs/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "labs_test_support.hpp"

namespace vellari_engine {
namespace {

using test_support::draft_experiment;
using test_support::id_of;
using test_support::read_text;
using test_support::write_text;

namespace json = tandrel_contracts::json;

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

TEST(RegistryJson, KeepsFlagsConsentsAndEvaluationsVerbatim) {
  const std::string text =
      R"({"experiments":{},)"
      R"("flags":{"cccccccc-0000-4000-8000-000000000003":{"flag_key":"x","z":[1,2.5,{"a":null}],"b":true}},)"
      R"("consents":{"dddddddd-0000-4000-8000-000000000004":{"reason":"r\u00e9\n","scope":{"flag":"y"}}},)"
      R"("evaluations":[{"n":1},{"n":2},"odd"]})";
  auto read = read_text<LabsRegistry>(text);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->flags.size(), 1u);
  EXPECT_EQ(read->consents.size(), 1u);
  EXPECT_EQ(read->evaluations.size(), 3u);
  auto reparsed = json::parse(text);
  ASSERT_TRUE(reparsed.has_value());
  EXPECT_EQ(write_text(*read), test_support::compact_in_order(*reparsed));

  // A copy is independent of the record it came from.
  LabsRegistry copy = *read;
  EXPECT_EQ(copy, *read);
  copy.evaluations.front() = copy.evaluations.back();
  EXPECT_NE(copy, *read);
}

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
}  // namespace vellari_engine
