/*
 * Tests the LabExperiment value on its own, without a registry. It covers status transitions, the
 * creation rules, the invariant check, the expiry test, the enum names and the debug dump.
 * Transitions are driven through the Op enum and apply, so one table can pair every status with
 * every operation. in_status builds fixtures whose timestamps agree with their status. A legal
 * transition changes status, updated_at and possibly the start or end slot; an illegal one fails
 * and leaves the experiment exactly as it was.
 */
#include "labs/experiment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "labs_test_support.hpp"

namespace zz::labs {
namespace {

using test_support::at;
using test_support::draft_experiment;
using test_support::owner;
using test_support::tenant;
using test_support::workspace;

enum class Op { Start, Pause, Kill, Retire };

// Maps each Op to the LabExperiment member it exercises, so table rows can name an operation as
// data; Start maps to activate.
std::expected<void, ContractError> apply(LabExperiment& experiment, Op op, Timestamp now) {
  switch (op) {
    case Op::Start: return experiment.activate(now);
    case Op::Pause: return experiment.pause(now);
    case Op::Kill: return experiment.kill(now);
    case Op::Retire: return experiment.retire(now);
  }
  // Reached only for a value outside the four enumerators, since every case above returns.
  return {};
}

// Short labels used only in SCOPED_TRACE messages.
const char* op_name(Op op) {
  switch (op) {
    case Op::Start: return "start";
    case Op::Pause: return "pause";
    case Op::Kill: return "kill";
    case Op::Retire: return "retire";
  }
  return "";
}

// The three instants increase one day apart, so a transition at kNow always comes after any
// fixture's start or end.
const Timestamp kStarted = Timestamp::from_unix(1'735'776'000);  // 2025-01-02T00:00:00Z
const Timestamp kEnded = Timestamp::from_unix(1'735'862'400);    // 2025-01-03T00:00:00Z
const Timestamp kNow = Timestamp::from_unix(1'735'948'800);      // 2025-01-04T00:00:00Z

// An experiment in `status` with the timestamps that status implies.
LabExperiment in_status(ExperimentStatus status) {
  LabExperiment experiment = draft_experiment();
  experiment.status = status;
  // Every non-Draft status gets kStarted as its start, so a Paused fixture keeps a start but no
  // end, as pause leaves it after activate.
  if (status != ExperimentStatus::Draft) {
    experiment.started_at = kStarted;
    experiment.updated_at = kStarted;
  }
  // Terminal statuses also get kEnded, and updated_at moves to that later instant.
  if (status == ExperimentStatus::Killed || status == ExperimentStatus::Retired) {
    experiment.ended_at = kEnded;
    experiment.updated_at = kEnded;
  }
  return experiment;
}

// What a timestamp holds after a transition: nothing, the fixture's earlier
// value, or the transition's "now".
enum class Slot { Unset, Kept, Now };

// One row of the transition table. Rows for illegal moves leave both slots at Unset, since those
// slots are never read.
struct TransitionCase {
  ExperimentStatus from;
  Op op;
  std::optional<ExperimentStatus> to;  // nullopt: illegal
  Slot started_at = Slot::Unset;
  Slot ended_at = Slot::Unset;
};

// Turns a Slot into the expected value. For example, Kept with before.started_at equal to kStarted
// yields kStarted, and Now yields kNow whatever was there before.
std::optional<Timestamp> expected_slot(Slot slot, const std::optional<Timestamp>& before) {
  switch (slot) {
    case Slot::Unset: return std::nullopt;
    case Slot::Kept: return before;
    case Slot::Now: return kNow;
  }
  return std::nullopt;
}

TEST(ExperimentTransition, EveryStatusAndOperation) {
  using enum ExperimentStatus;
  // Twenty rows, one for each of the five statuses with each of the four operations. A Draft can
  // be retired without ever starting, which sets an end but no start. Retiring a Killed experiment
  // keeps its original kill time as ended_at.
  const std::vector<TransitionCase> cases = {
      {Draft, Op::Start, Active, Slot::Now, Slot::Unset},
      {Draft, Op::Pause, std::nullopt},
      {Draft, Op::Kill, std::nullopt},
      {Draft, Op::Retire, Retired, Slot::Unset, Slot::Now},
      {Active, Op::Start, std::nullopt},
      {Active, Op::Pause, Paused, Slot::Kept, Slot::Unset},
      {Active, Op::Kill, Killed, Slot::Kept, Slot::Now},
      {Active, Op::Retire, Retired, Slot::Kept, Slot::Now},
      {Paused, Op::Start, Active, Slot::Kept, Slot::Unset},
      {Paused, Op::Pause, std::nullopt},
      {Paused, Op::Kill, Killed, Slot::Kept, Slot::Now},
      {Paused, Op::Retire, Retired, Slot::Kept, Slot::Now},
      {Killed, Op::Start, std::nullopt},
      {Killed, Op::Pause, std::nullopt},
      {Killed, Op::Kill, std::nullopt},
      {Killed, Op::Retire, Retired, Slot::Kept, Slot::Kept},
      {Retired, Op::Start, std::nullopt},
      {Retired, Op::Pause, std::nullopt},
      {Retired, Op::Kill, std::nullopt},
      {Retired, Op::Retire, std::nullopt},
  };
  for (const auto& c : cases) {
    // Labels a failing row by its starting status and operation.
    SCOPED_TRACE(std::string(display_name(c.from)) + " " + op_name(c.op));
    const LabExperiment before = in_status(c.from);
    LabExperiment experiment = before;
    auto result = apply(experiment, c.op, kNow);
    // An illegal move must report the transition error and leave every field, updated_at included,
    // untouched.
    if (!c.to) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), "illegal experiment status transition");
      EXPECT_EQ(experiment, before);
      continue;
    }
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(experiment.status, *c.to);
    // Every legal move stamps updated_at with now, while created_at and expires_at never change.
    EXPECT_EQ(experiment.updated_at, kNow);
    EXPECT_EQ(experiment.started_at, expected_slot(c.started_at, before.started_at));
    EXPECT_EQ(experiment.ended_at, expected_slot(c.ended_at, before.ended_at));
    EXPECT_EQ(experiment.created_at, before.created_at);
    EXPECT_EQ(experiment.expires_at, before.expires_at);
  }
}

TEST(ExperimentTransition, ResumingKeepsTheFirstStartAndMovesUpdatedAt) {
  LabExperiment experiment = draft_experiment();
  const Timestamp t1 = at("2025-02-01T00:00:00Z");
  const Timestamp t2 = at("2025-02-02T00:00:00Z");
  const Timestamp t3 = at("2025-02-03T00:00:00Z");
  // Each step uses a later instant; the second activate is a resume from Paused.
  ASSERT_TRUE(experiment.activate(t1).has_value());
  ASSERT_TRUE(experiment.pause(t2).has_value());
  EXPECT_EQ(experiment.updated_at, t2);
  ASSERT_TRUE(experiment.activate(t3).has_value());
  // started_at still holds the first start t1, not the resume time t3.
  EXPECT_EQ(experiment.started_at, t1);
  EXPECT_EQ(experiment.updated_at, t3);
}

// A caller clock behind the recorded start must not produce a record that the
// next read of the state refuses.
struct BackwardsClockCase {
  const char* label;
  LabExperiment experiment;
  Op op;
  Timestamp now;
};

TEST(ExperimentTransition, RefusesToEndBeforeTheStart) {
  LabExperiment active = in_status(ExperimentStatus::Active);
  LabExperiment paused = in_status(ExperimentStatus::Paused);
  // A stored paused record that was ended without ever starting.
  LabExperiment ended_unstarted = draft_experiment();
  ended_unstarted.status = ExperimentStatus::Paused;
  // No started_at is set, so activate would record kNow as the start, a day after this end at
  // kStarted.
  ended_unstarted.ended_at = kStarted;
  // This instant is twelve hours before kStarted, so killing or retiring at it would put ended_at
  // before started_at.
  const Timestamp before_start = at("2025-01-01T12:00:00Z");
  const std::vector<BackwardsClockCase> cases = {
      {"kill active", active, Op::Kill, before_start},
      {"retire active", active, Op::Retire, before_start},
      {"kill paused", paused, Op::Kill, before_start},
      {"retire paused", paused, Op::Retire, before_start},
      {"start after the end", ended_unstarted, Op::Start, kNow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Works on a copy so that, after the refusal, the result can be compared with the untouched
    // case fixture.
    LabExperiment experiment = c.experiment;
    auto result = apply(experiment, c.op, c.now);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), ContractErrorKind::EndedBeforeStarted);
    EXPECT_EQ(result.error().text(), "experiment ended before it started");
    EXPECT_EQ(experiment, c.experiment);
  }
}

TEST(ExperimentTransition, EndingAtTheStartInstantIsAccepted) {
  LabExperiment experiment = in_status(ExperimentStatus::Active);
  // Ending at exactly started_at is allowed, because only an end strictly before the start is
  // refused. The stored result still passes validate_experiment.
  ASSERT_TRUE(experiment.kill(kStarted).has_value());
  EXPECT_EQ(experiment.ended_at, kStarted);
  EXPECT_TRUE(validate_experiment(experiment).has_value());
}

TEST(ExperimentTransition, NoTransitionLooksAtTheExpiry) {
  LabExperiment experiment = draft_experiment();
  experiment.risk_level = RiskLevel::SecurityRelevant;
  // The expiry lies before kNow, so is_expired reports true. Every transition below still
  // succeeds, showing that the state machine does not consult expires_at.
  experiment.expires_at = at("2025-01-01T00:00:01Z");
  ASSERT_TRUE(experiment.is_expired(kNow));
  ASSERT_TRUE(experiment.activate(kNow).has_value());
  ASSERT_TRUE(experiment.pause(kNow).has_value());
  ASSERT_TRUE(experiment.kill(kNow).has_value());
  ASSERT_TRUE(experiment.retire(kNow).has_value());
}

struct CreateCase {
  const char* label;
  RiskLevel risk;
  std::optional<Timestamp> expires_at;
  std::optional<std::string> error;
};

TEST(ExperimentCreate, ChecksTheExpiryRules) {
  // now carries 500 nanoseconds, so one_ns_later differs from it only in the nanosecond field;
  // earlier is a whole second before.
  const Timestamp now = Timestamp::from_unix(1'735'689'600, 500);
  const Timestamp one_ns_later = Timestamp::from_unix(1'735'689'600, 501);
  const Timestamp earlier = Timestamp::from_unix(1'735'689'599, 0);
  const std::string not_after = "expiry is not after creation time";
  // For both risk levels the expiry must be strictly after creation: an expiry equal to it is
  // refused, and one a nanosecond later is accepted. Only SecurityRelevant requires an expiry to
  // be present.
  const std::vector<CreateCase> cases = {
      {"standard without expiry", RiskLevel::Standard, std::nullopt, std::nullopt},
      {"security-relevant without expiry", RiskLevel::SecurityRelevant, std::nullopt,
       "security-relevant experiments must declare an expiry — an experiment cannot be left silently on forever"},
      {"standard expiring now", RiskLevel::Standard, now, not_after},
      {"security-relevant expiring now", RiskLevel::SecurityRelevant, now, not_after},
      {"standard expiring earlier", RiskLevel::Standard, earlier, not_after},
      {"standard one ns later", RiskLevel::Standard, one_ns_later, std::nullopt},
      {"security-relevant one ns later", RiskLevel::SecurityRelevant, one_ns_later, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto created = LabExperiment::create(tenant(), workspace(), "name", "desc", owner(), c.risk, now, c.expires_at);
    if (c.error) {
      ASSERT_FALSE(created.has_value());
      EXPECT_EQ(created.error().text(), *c.error);
      continue;
    }
    ASSERT_TRUE(created.has_value()) << created.error().text();
    EXPECT_EQ(created->expires_at, c.expires_at);
    EXPECT_EQ(created->risk_level, c.risk);
  }
}

TEST(ExperimentCreate, BuildsADraftWithAFreshId) {
  const Timestamp now = at("2025-03-01T10:00:00Z");
  // Empty name and description are accepted, and two calls with identical inputs still get
  // different ids.
  auto first = LabExperiment::create(tenant(), workspace(), "", "", owner(), RiskLevel::Standard, now, std::nullopt);
  auto second = LabExperiment::create(tenant(), workspace(), "", "", owner(), RiskLevel::Standard, now, std::nullopt);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(first->experiment_id, second->experiment_id);
  EXPECT_EQ(first->status, ExperimentStatus::Draft);
  EXPECT_EQ(first->created_at, now);
  EXPECT_EQ(first->updated_at, now);
  EXPECT_EQ(first->started_at, std::nullopt);
  EXPECT_EQ(first->ended_at, std::nullopt);
  EXPECT_EQ(first->tenant_id, tenant());
  EXPECT_EQ(first->owner_principal_id, owner());
}

TEST(ExperimentValidate, ReportsTheFirstViolatedInvariant) {
  LabExperiment experiment = draft_experiment();
  // Breaks two invariants at once: the expiry equals the creation time, and the end is a day
  // before the start.
  experiment.expires_at = experiment.created_at;
  experiment.started_at = kEnded;
  experiment.ended_at = kStarted;
  ASSERT_FALSE(validate_experiment(experiment).has_value());
  EXPECT_EQ(validate_experiment(experiment).error().text(), "expiry is not after creation time");
  // Clearing the expiry removes the first violation, so the second one is reported now. This shows
  // the expiry check runs before the start and end check.
  experiment.expires_at = std::nullopt;
  EXPECT_EQ(validate_experiment(experiment).error().text(), "experiment ended before it started");
}

TEST(ExperimentExpiry, IsStrictlyAfterTheExpiryInstant) {
  LabExperiment experiment = draft_experiment();
  // With no expiry set, not even the largest timestamp counts as expired.
  EXPECT_FALSE(experiment.is_expired(Timestamp::max_value()));
  experiment.expires_at = Timestamp::from_unix(1'800'000'000, 0);
  // Neither the instant just before the expiry nor the expiry itself counts as expired; only a
  // later instant does, even one that is a single nanosecond later.
  EXPECT_FALSE(experiment.is_expired(Timestamp::from_unix(1'799'999'999, 999'999'999)));
  EXPECT_FALSE(experiment.is_expired(Timestamp::from_unix(1'800'000'000, 0)));
  EXPECT_TRUE(experiment.is_expired(Timestamp::from_unix(1'800'000'000, 1)));
}

TEST(ExperimentNames, DisplayAndJsonForms) {
  // Display names use the enumerator spelling, while the JSON form is lower snake case.
  EXPECT_EQ(display_name(RiskLevel::Standard), "Standard");
  EXPECT_EQ(display_name(RiskLevel::SecurityRelevant), "SecurityRelevant");
  EXPECT_EQ(json_name(RiskLevel::SecurityRelevant), "security_relevant");
  const std::vector<std::pair<ExperimentStatus, std::string>> statuses = {
      {ExperimentStatus::Draft, "Draft"},   {ExperimentStatus::Active, "Active"},
      {ExperimentStatus::Paused, "Paused"}, {ExperimentStatus::Killed, "Killed"},
      {ExperimentStatus::Retired, "Retired"},
  };
  for (const auto& [status, name] : statuses) {
    SCOPED_TRACE(name);
    EXPECT_EQ(display_name(status), name);
  }
}

TEST(ExperimentDump, RendersEveryMemberInOrder) {
  const Timestamp now = at("2025-01-01T00:00:00Z");
  // The quote and the newline check that the dump escapes strings; the expiry carries a
  // half-second fraction.
  auto created = LabExperiment::create(tenant(), workspace(), "checkout \"v2\"", "line\nbreak", owner(),
                                       RiskLevel::SecurityRelevant, now, at("2025-06-30T12:00:00.5Z"));
  ASSERT_TRUE(created.has_value());
  LabExperiment experiment = *created;
  // Replaces the generated id with a fixed one so the rendered text is the same on every run.
  experiment.experiment_id = test_support::id_of<ExperimentId>(test_support::kExperiment);
  // Ids print in a shortened form, optionals print as None or a nested Some block, and members
  // appear in a fixed order.
  EXPECT_EQ(dump(experiment).render(),
            "LabExperiment {\n"
            "    experiment_id: ExperimentId(0f1e2d3c…),\n"
            "    tenant_id: TenantId(11111111…),\n"
            "    workspace_id: WorkspaceId(22222222…),\n"
            "    name: \"checkout \\\"v2\\\"\",\n"
            "    description: \"line\\nbreak\",\n"
            "    owner_principal_id: IdentityId(33333333…),\n"
            "    risk_level: SecurityRelevant,\n"
            "    status: Draft,\n"
            "    created_at: Timestamp(2025-01-01T00:00:00Z),\n"
            "    updated_at: Timestamp(2025-01-01T00:00:00Z),\n"
            "    started_at: None,\n"
            "    ended_at: None,\n"
            "    expires_at: Some(\n"
            "        Timestamp(2025-06-30T12:00:00.5Z),\n"
            "    ),\n"
            "}");
}

}  // namespace
}  // namespace zz::labs
