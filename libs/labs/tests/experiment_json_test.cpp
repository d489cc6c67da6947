/*
 * Checks how LabExperiment reads from and writes to JSON. Read tests build objects from an ordered
 * list of name and raw-JSON pairs, edited with with and without. Each case differs from a valid
 * active standard experiment in one member and asserts the exact error message. Write tests
 * compare against full expected text and then round-trip it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "labs/experiment.hpp"
#include "labs_test_support.hpp"

namespace zz::labs {
namespace {

using test_support::at;
using test_support::draft_experiment;
using test_support::read_text;
using test_support::write_text;

using Members = std::vector<std::pair<std::string, std::string>>;

// The members of a valid active standard experiment, values as raw JSON.
Members base_members() {
  return {
      {"experiment_id", "\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\""},
      {"tenant_id", "\"11111111-2222-4333-8444-555555555555\""},
      {"workspace_id", "\"22222222-3333-4444-8555-666666666666\""},
      {"name", "\"checkout-flow\""},
      {"description", "\"new checkout\""},
      {"owner_principal_id", "\"33333333-4444-4555-8666-777777777777\""},
      {"risk_level", "\"standard\""},
      {"status", "\"active\""},
      {"created_at", "\"2025-01-01T00:00:00Z\""},
      {"updated_at", "\"2025-01-02T00:00:00Z\""},
      {"started_at", "\"2025-01-02T00:00:00Z\""},
  };
}

// Replaces the first member with that name, or appends a new one. Values are raw JSON, so a value
// can carry extra members, as the duplicate-name case does.
Members with(Members members, const std::string& name, const std::string& value) {
  for (auto& member : members) {
    if (member.first == name) {
      member.second = value;
      return members;
    }
  }
  members.emplace_back(name, value);
  return members;
}

// Removes every member with that name.
Members without(Members members, const std::string& name) {
  std::erase_if(members, [&](const auto& member) { return member.first == name; });
  return members;
}

// Commas go in only after the opening brace. Names are inserted without escaping.
std::string object_text(const Members& members) {
  std::string text = "{";
  for (const auto& [name, value] : members) {
    if (text.size() > 1) text += ",";
    text += "\"" + name + "\":" + value;
  }
  return text + "}";
}

struct ReadCase {
  const char* label;
  Members members;
  std::optional<std::string> error;
};

// Reading rejects missing required members, duplicate members and unknown enum names; only the
// snake_case forms are accepted. Unknown members are ignored. After that, the reader applies the
// contract invariants: ending at the start instant is allowed. In the last case both the expiry
// and the end are wrong, and the expiry error is reported, so expiry is checked first.
TEST(ExperimentJsonRead, ChecksMembersAndInvariants) {
  const std::vector<ReadCase> cases = {
      {"valid", base_members(), std::nullopt},
      {"ended at the start instant", with(base_members(), "ended_at", "\"2025-01-02T00:00:00Z\""), std::nullopt},
      {"ended a second before the start", with(base_members(), "ended_at", "\"2025-01-01T23:59:59Z\""),
       "experiment ended before it started"},
      {"null optionals", with(with(base_members(), "ended_at", "null"), "expires_at", "null"), std::nullopt},
      {"unknown member ignored", with(base_members(), "colour", "[1,{\"a\":2}]"), std::nullopt},
      {"missing status", without(base_members(), "status"), "missing field `status`"},
      {"missing created_at", without(base_members(), "created_at"), "missing field `created_at`"},
      {"duplicate name", with(base_members(), "name", "\"a\",\"name\":\"b\""), "duplicate field `name`"},
      {"unknown risk", with(base_members(), "risk_level", "\"high\""),
       "unknown variant `high`, expected `standard` or `security_relevant`"},
      {"unknown status", with(base_members(), "status", "\"running\""),
       "unknown variant `running`, expected one of `draft`, `active`, `paused`, `killed`, `retired`"},
      {"display form is not a JSON name", with(base_members(), "risk_level", "\"SecurityRelevant\""),
       "unknown variant `SecurityRelevant`, expected `standard` or `security_relevant`"},
      {"security-relevant without expiry", with(base_members(), "risk_level", "\"security_relevant\""),
       "security-relevant experiments must declare an expiry — an experiment cannot be left silently on forever"},
      {"expiry equal to creation", with(base_members(), "expires_at", "\"2025-01-01T00:00:00Z\""),
       "expiry is not after creation time"},
      {"expiry checked before the end",
       with(with(base_members(), "expires_at", "\"2025-01-01T00:00:00Z\""), "ended_at", "\"2025-01-01T00:00:00Z\""),
       "expiry is not after creation time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = read_text<LabExperiment>(object_text(c.members));
    // Messages are compared verbatim, including the backquoted names.
    if (c.error) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().message, *c.error);
    } else {
      ASSERT_TRUE(read.has_value()) << read.error().message;
    }
  }
}

// An absent started_at, a null ended_at and an omitted expires_at all read as nullopt.
TEST(ExperimentJsonRead, AbsentAndNullOptionalsAreUnset) {
  auto read = read_text<LabExperiment>(object_text(with(without(base_members(), "started_at"), "ended_at", "null")));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->started_at, std::nullopt);
  EXPECT_EQ(read->ended_at, std::nullopt);
  EXPECT_EQ(read->expires_at, std::nullopt);
  EXPECT_EQ(read->status, ExperimentStatus::Active);
  EXPECT_EQ(read->updated_at, at("2025-01-02T00:00:00Z"));
}

// Unset optionals are omitted rather than written as null. Members come out in a fixed order, and
// writing what was read reproduces identical text.
TEST(ExperimentJsonWrite, LeavesUnsetOptionalsOut) {
  const LabExperiment experiment = draft_experiment();
  const std::string text = write_text(experiment);
  EXPECT_EQ(text,
            "{\"experiment_id\":\"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9\","
            "\"tenant_id\":\"11111111-2222-4333-8444-555555555555\","
            "\"workspace_id\":\"22222222-3333-4444-8555-666666666666\","
            "\"name\":\"checkout-flow\",\"description\":\"new checkout\","
            "\"owner_principal_id\":\"33333333-4444-4555-8666-777777777777\","
            "\"risk_level\":\"standard\",\"status\":\"draft\","
            "\"created_at\":\"2025-01-01T00:00:00Z\",\"updated_at\":\"2025-01-01T00:00:00Z\"}");
  auto back = read_text<LabExperiment>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, experiment);
  EXPECT_EQ(write_text(*back), text);
}

// A timestamp keeps its nanosecond fraction when one is present and is printed without a fraction
// when there is none. The optional members follow updated_at in a fixed order.
TEST(ExperimentJsonWrite, RoundTripsEveryMemberInOrder) {
  LabExperiment experiment = draft_experiment();
  experiment.risk_level = RiskLevel::SecurityRelevant;
  experiment.status = ExperimentStatus::Retired;
  experiment.started_at = at("2025-01-02T00:00:00.000000001Z");
  experiment.ended_at = at("2025-01-03T00:00:00Z");
  experiment.updated_at = at("2025-01-03T00:00:00Z");
  experiment.expires_at = at("2025-12-31T23:59:59Z");
  const std::string text = write_text(experiment);
  EXPECT_NE(text.find("\"updated_at\":\"2025-01-03T00:00:00Z\",\"started_at\":\"2025-01-02T00:00:00.000000001Z\","
                      "\"ended_at\":\"2025-01-03T00:00:00Z\",\"expires_at\":\"2025-12-31T23:59:59Z\"}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"risk_level\":\"security_relevant\",\"status\":\"retired\""), std::string::npos) << text;
  auto back = read_text<LabExperiment>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, experiment);
}

}  // namespace
}  // namespace zz::labs
