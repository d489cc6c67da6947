#pragma once
// The registry operations on experiments: creation and the four lifecycle
// transitions, each returning the audit event that records it.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "audit/audit_event.hpp"
#include "labs/errors.hpp"
#include "labs/experiment.hpp"
#include "labs/ids.hpp"
#include "labs/registry.hpp"

namespace zz::labs {

// Registers a new draft experiment owned by `owner` and returns a copy of it with
// its "labs.experiment.created" event (actor: the owner). An invariant violation
// (security-relevant without expiry, expiry not after `now`) fails as Contract
// and leaves the registry unchanged.
[[nodiscard]] std::expected<std::pair<LabExperiment, zz::audit::AuditEvent>, EngineError> create_experiment(
    LabsRegistry& registry, const TenantId& tenant_id, const WorkspaceId& workspace_id, std::string name,
    std::string description, const IdentityId& owner, RiskLevel risk_level, Timestamp now,
    std::optional<Timestamp> expires_at);

// The lifecycle transitions of the experiment stored under `experiment_id`,
// performed by `actor` at `now`; each returns its event ("labs.experiment.started",
// ".paused", ".killed", ".retired"). An unknown id fails with ExperimentNotFound,
// a refused transition with Contract; on failure the registry is unchanged.
[[nodiscard]] std::expected<zz::audit::AuditEvent, EngineError> start_experiment(
    LabsRegistry& registry, const ExperimentId& experiment_id, const IdentityId& actor, Timestamp now);
[[nodiscard]] std::expected<zz::audit::AuditEvent, EngineError> pause_experiment(
    LabsRegistry& registry, const ExperimentId& experiment_id, const IdentityId& actor, Timestamp now);
[[nodiscard]] std::expected<zz::audit::AuditEvent, EngineError> kill_experiment(
    LabsRegistry& registry, const ExperimentId& experiment_id, const IdentityId& actor, Timestamp now);
[[nodiscard]] std::expected<zz::audit::AuditEvent, EngineError> retire_experiment(
    LabsRegistry& registry, const ExperimentId& experiment_id, const IdentityId& actor, Timestamp now);

}  // namespace zz::labs
