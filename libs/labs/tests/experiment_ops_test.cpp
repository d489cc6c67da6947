/*
 * Tests the registry-level experiment operations. create_experiment stores a new draft in a
 * LabsRegistry and returns it together with an audit event. Start, pause, kill and retire each
 * find the experiment by id, change its status and return their own event. The fixture owns a
 * registry and a fixed creation time. expect_event checks each audit field these operations fill.
 * Refusals are checked by comparing the whole registry with a copy taken before the call, so a
 * failed operation must leave no partial write.
 */
#include "labs/experiment_ops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/slug.hpp"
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

class ExperimentOps : public ::testing::Test {
 protected:
  // Creates a standard experiment at `created` and returns its id.
  ExperimentId create_standard() {
    // EXPECT_TRUE is used rather than ASSERT_TRUE because gtest's fatal assertions only compile in
    // functions returning void. No expiry is passed, which a Standard-risk experiment allows.
    auto created = create_experiment(registry_, tenant(), workspace(), "checkout", "desc", owner(),
                                     RiskLevel::Standard, created_, std::nullopt);
    EXPECT_TRUE(created.has_value());
    return created->first.experiment_id;
  }

  // Checks the shape shared by every experiment event: target type "experiment" with the id's
  // string form, and a User actor with no encrypted display name. It also checks a Success result
  // in the Configuration category and the caller's timestamp as occurred_at.
  void expect_event(const AuditEvent& event, const std::string& action, const ExperimentId& id,
                    const IdentityId& who, Timestamp now) {
    EXPECT_EQ(event.action, action);
    EXPECT_EQ(event.product_id, zz::contracts::vellari_product());
    EXPECT_EQ(event.target.target_type, "experiment");
    EXPECT_EQ(event.target.target_id, id.to_string());
    EXPECT_EQ(event.actor.actor_type, ActorType::User);
    EXPECT_EQ(event.actor.actor_id, who.to_string());
    EXPECT_EQ(event.actor.display_name_encrypted, std::nullopt);
    EXPECT_EQ(event.result, AuditResult::Success);
    EXPECT_EQ(event.category, AuditCategory::Configuration);
    EXPECT_EQ(event.occurred_at, now);
  }

  // gtest builds a new fixture object for each TEST_F, so each test starts from an empty registry
  // and sees no other test's experiments.
  LabsRegistry registry_;
  Timestamp created_ = at("2025-01-01T00:00:00Z");
};

TEST_F(ExperimentOps, CreateStoresTheDraftAndNamesTheOwner) {
  const Timestamp expires = at("2025-02-01T00:00:00Z");
  // A security-relevant experiment is accepted here because it declares an expiry one month after
  // creation.
  auto created = create_experiment(registry_, tenant(), workspace(), "tls-probe", "probe", owner(),
                                   RiskLevel::SecurityRelevant, created_, expires);
  ASSERT_TRUE(created.has_value()) << created.error().text();
  const auto& [experiment, event] = *created;
  const LabExperiment* stored = registry_.experiment(experiment.experiment_id);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, experiment);
  EXPECT_EQ(experiment.status, ExperimentStatus::Draft);
  EXPECT_EQ(experiment.expires_at, expires);
  EXPECT_EQ(experiment.name, "tls-probe");
  // The created event names the owner as actor, since create_experiment takes no separate caller
  // argument.
  expect_event(event, "labs.experiment.created", experiment.experiment_id, owner(), created_);
  // The target id holds the full 36-character string form of the id.
  EXPECT_EQ(event.target.target_id->size(), 36u);
}

TEST_F(ExperimentOps, CreateRefusalLeavesTheRegistryEmpty) {
  struct Case {
    RiskLevel risk;
    std::optional<Timestamp> expires_at;
    std::string error;
  };
  // Two refusals. The first is a security-relevant experiment with no expiry. The second is an
  // expiry equal to the creation time, refused because the expiry must be strictly later.
  const std::vector<Case> cases = {
      {RiskLevel::SecurityRelevant, std::nullopt,
       "security-relevant experiments must declare an expiry — an experiment cannot be left silently on forever"},
      {RiskLevel::Standard, created_, "expiry is not after creation time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto created = create_experiment(registry_, tenant(), workspace(), "n", "d", owner(), c.risk, created_,
                                     c.expires_at);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().kind(), EngineErrorKind::Contract);
    EXPECT_EQ(created.error().text(), c.error);
    // Equality with a default-constructed registry shows nothing was stored before the refusal.
    EXPECT_EQ(registry_, LabsRegistry{});
  }
}

TEST_F(ExperimentOps, TransitionsReturnTheirEventsNamingTheActor) {
  using Operation = std::expected<AuditEvent, EngineError> (*)(LabsRegistry&, const ExperimentId&,
                                                                const IdentityId&, Timestamp);
  struct Step {
    Operation operation;
    std::string action;
    ExperimentStatus status;
  };
  // Runs start, pause, start, kill and retire on one experiment. The chain also shows that a
  // paused experiment can be restarted and that a killed one can still be retired.
  const std::vector<Step> steps = {
      {start_experiment, "labs.experiment.started", ExperimentStatus::Active},
      {pause_experiment, "labs.experiment.paused", ExperimentStatus::Paused},
      {start_experiment, "labs.experiment.started", ExperimentStatus::Active},
      {kill_experiment, "labs.experiment.killed", ExperimentStatus::Killed},
      {retire_experiment, "labs.experiment.retired", ExperimentStatus::Retired},
  };
  const ExperimentId id = create_standard();
  Timestamp now = created_;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.action);
    // Each step moves the clock 60 seconds forward, so updated_at differs between steps and a
    // value left from the previous step would fail the check below.
    now = now.saturating_add_seconds(60);
    // All four operations share one signature, so the table can hold them as plain function
    // pointers; the event's actor is the identity passed here.
    auto event = step.operation(registry_, id, actor(), now);
    ASSERT_TRUE(event.has_value()) << event.error().text();
    expect_event(*event, step.action, id, actor(), now);
    EXPECT_EQ(registry_.experiment(id)->status, step.status);
    EXPECT_EQ(registry_.experiment(id)->updated_at, now);
  }
}

TEST_F(ExperimentOps, UnknownExperimentIsNotFound) {
  create_standard();
  const LabsRegistry before = registry_;
  // A freshly generated id does not match the one experiment stored above.
  const ExperimentId missing = ExperimentId::generate();
  auto event = start_experiment(registry_, missing, actor(), created_);
  ASSERT_FALSE(event.has_value());
  EXPECT_EQ(event.error().kind(), EngineErrorKind::ExperimentNotFound);
  EXPECT_EQ(event.error().text(), "no experiment registered under this id");
  // The error carries the id that was looked up, so a caller can report which experiment was
  // missing.
  ASSERT_NE(event.error().experiment_id(), nullptr);
  EXPECT_EQ(*event.error().experiment_id(), missing);
  EXPECT_EQ(registry_, before);
}

TEST_F(ExperimentOps, RefusedTransitionsChangeNothing) {
  const ExperimentId id = create_standard();
  const Timestamp started = at("2025-01-10T00:00:00Z");
  ASSERT_TRUE(start_experiment(registry_, id, actor(), started).has_value());
  const LabsRegistry before = registry_;

  // Starting an already Active experiment is refused even with a later clock reading.
  auto again = start_experiment(registry_, id, actor(), at("2025-01-11T00:00:00Z"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), EngineErrorKind::Contract);
  EXPECT_EQ(again.error().text(), "illegal experiment status transition");
  EXPECT_EQ(registry_, before);

  // A clock reading behind the start (a fixed --now) must not store an end before it.
  auto early_kill = kill_experiment(registry_, id, actor(), at("2025-01-05T00:00:00Z"));
  // The kill would store 2025-01-05 as the end while started_at is 2025-01-10.
  ASSERT_FALSE(early_kill.has_value());
  EXPECT_EQ(early_kill.error().text(), "experiment ended before it started");
  EXPECT_EQ(registry_, before);
  // Writing the registry out and reading it back must still succeed. This confirms that the
  // refused kill left nothing the reader rejects.
  auto reread = test_support::read_text<LabsRegistry>(test_support::write_text(registry_));
  ASSERT_TRUE(reread.has_value()) << reread.error().message;
}

}  // namespace
}  // namespace zz::labs
