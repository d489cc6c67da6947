/*
 * Runs registry-level experiment operations, each producing an audit event. create_experiment
 * builds and validates a new experiment, stores it and returns a copy with its event. The four
 * lifecycle operations share transition, which finds the experiment, applies the member function
 * through a pointer, and builds an event only once the change succeeded. ContractError results are
 * turned into EngineError by ZZ_TRY on the way out.
 */
#include "labs/experiment_ops.hpp"

#include "labs/audit_helpers.hpp"

namespace zz::labs {

using zz::audit::AuditCategory;
using zz::audit::AuditEvent;

namespace {

// Every experiment event targets the "experiment" type with the id's string form and falls under
// the Configuration category.
AuditEvent experiment_event(std::string action, const ExperimentId& experiment_id, const IdentityId& actor,
                            Timestamp now) {
  return labs_audit_event(std::move(action), "experiment", experiment_id.to_string(), actor,
                          AuditCategory::Configuration, now);
}

using Transition = std::expected<void, ContractError> (LabExperiment::*)(Timestamp);

// Changes the stored experiment in place through the registry pointer; no copy is written back.
std::expected<AuditEvent, EngineError> transition(LabsRegistry& registry, const ExperimentId& experiment_id,
                                                  const IdentityId& actor, Timestamp now, Transition change,
                                                  std::string action) {
  LabExperiment* experiment = registry.experiment(experiment_id);
  if (experiment == nullptr) return std::unexpected(EngineError::experiment_not_found(experiment_id));
  // On a refused transition this returns early with no audit event, and apply leaves the
  // experiment as it was.
  ZZ_TRY((experiment->*change)(now));
  return experiment_event(std::move(action), experiment_id, actor, now);
}

}  // namespace

std::expected<std::pair<LabExperiment, AuditEvent>, EngineError> create_experiment(
    LabsRegistry& registry, const TenantId& tenant_id, const WorkspaceId& workspace_id, std::string name,
    std::string description, const IdentityId& owner, RiskLevel risk_level, Timestamp now,
    std::optional<Timestamp> expires_at) {
  LabExperiment experiment = ZZ_TRY(LabExperiment::create(tenant_id, workspace_id, std::move(name),
                                                          std::move(description), owner, risk_level, now,
                                                          expires_at));
  // The owner is recorded as the actor of creation.
  AuditEvent event = experiment_event("labs.experiment.created", experiment.experiment_id, owner, now);
  // insert_or_assign replaces any entry with the same id; the registry holds its own copy, and the
  // local one is moved out to the caller.
  registry.experiments.insert_or_assign(experiment.experiment_id, experiment);
  return std::pair{std::move(experiment), std::move(event)};
}

std::expected<AuditEvent, EngineError> start_experiment(LabsRegistry& registry, const ExperimentId& experiment_id,
                                                        const IdentityId& actor, Timestamp now) {
  return transition(registry, experiment_id, actor, now, &LabExperiment::activate, "labs.experiment.started");
}

std::expected<AuditEvent, EngineError> pause_experiment(LabsRegistry& registry, const ExperimentId& experiment_id,
                                                        const IdentityId& actor, Timestamp now) {
  return transition(registry, experiment_id, actor, now, &LabExperiment::pause, "labs.experiment.paused");
}

std::expected<AuditEvent, EngineError> kill_experiment(LabsRegistry& registry, const ExperimentId& experiment_id,
                                                       const IdentityId& actor, Timestamp now) {
  return transition(registry, experiment_id, actor, now, &LabExperiment::kill, "labs.experiment.killed");
}

std::expected<AuditEvent, EngineError> retire_experiment(LabsRegistry& registry, const ExperimentId& experiment_id,
                                                         const IdentityId& actor, Timestamp now) {
  return transition(registry, experiment_id, actor, now, &LabExperiment::retire, "labs.experiment.retired");
}

}  // namespace zz::labs
