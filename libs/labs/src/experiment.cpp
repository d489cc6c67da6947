/*
 * Defines the lab experiment record, its lifecycle and its JSON form. validate_experiment holds
 * three invariants: a security-relevant experiment needs an expiry, expiry falls strictly after
 * creation, and the end is not before the start. create and every JSON read run it. Lifecycle
 * changes go through apply, which checks the move against allowed_from and stamps started_at on
 * the first start and ended_at on the first kill or retire. One field table serves dump, read,
 * write and emit.
 */
#include "labs/experiment.hpp"

#include <utility>

#include "contracts/json_enum.hpp"
#include "contracts/json_record.hpp"
#include "contracts/record_dump.hpp"

namespace zz::labs {

using zz::contracts::DumpNode;

// Display and JSON names come from the same enum_row, so each enumerator has both forms side by
// side.
std::string_view display_name(RiskLevel risk) { return zz::contracts::enum_row(risk, risk_levels).display; }
std::string_view display_name(ExperimentStatus status) {
  return zz::contracts::enum_row(status, experiment_statuses).display;
}
std::string_view json_name(RiskLevel risk) { return zz::contracts::enum_row(risk, risk_levels).json; }
std::string_view json_name(ExperimentStatus status) {
  return zz::contracts::enum_row(status, experiment_statuses).json;
}

std::expected<void, ContractError> validate_experiment(const LabExperiment& experiment) {
  if (experiment.risk_level == RiskLevel::SecurityRelevant && !experiment.expires_at) {
    return std::unexpected(ContractError::security_experiment_without_expiry());
  }
  // is_after is strict, so an expiry equal to created_at is rejected.
  if (experiment.expires_at && !experiment.expires_at->is_after(experiment.created_at)) {
    return std::unexpected(ContractError::expiry_not_after_creation());
  }
  // Checked only when both times are set, and equal start and end times pass.
  if (experiment.started_at && experiment.ended_at && experiment.ended_at->is_before(*experiment.started_at)) {
    return std::unexpected(ContractError::ended_before_started());
  }
  return {};
}

// New experiments start as Draft with a fresh id, created_at and updated_at both set to now, and
// no start or end time.
std::expected<LabExperiment, ContractError> LabExperiment::create(TenantId tenant_id, WorkspaceId workspace_id,
                                                                   std::string name, std::string description,
                                                                   IdentityId owner_principal_id,
                                                                   RiskLevel risk_level, Timestamp now,
                                                                   std::optional<Timestamp> expires_at) {
  LabExperiment experiment{
      .experiment_id = ExperimentId::generate(),
      .tenant_id = tenant_id,
      .workspace_id = workspace_id,
      .name = std::move(name),
      .description = std::move(description),
      .owner_principal_id = owner_principal_id,
      .risk_level = risk_level,
      .status = ExperimentStatus::Draft,
      .created_at = now,
      .updated_at = now,
      .started_at = std::nullopt,
      .ended_at = std::nullopt,
      .expires_at = expires_at,
  };
  ZZ_TRY(validate_experiment(experiment));
  return experiment;
}

namespace {

enum class Transition : std::uint8_t { Start, Pause, Kill, Retire };

// Draft or Paused can start, only Active can pause, Active or Paused can be killed, and anything
// not yet Retired can retire. Killed and Retired cannot start again.
bool allowed_from(Transition transition, ExperimentStatus from) {
  using enum ExperimentStatus;
  switch (transition) {
    case Transition::Start: return from == Draft || from == Paused;
    case Transition::Pause: return from == Active;
    case Transition::Kill: return from == Active || from == Paused;
    case Transition::Retire: return from != Retired;
  }
  // Reached only for a value outside the four enumerators, which is then refused.
  return false;
}

ExperimentStatus status_after(Transition transition) {
  switch (transition) {
    case Transition::Start: return ExperimentStatus::Active;
    case Transition::Pause: return ExperimentStatus::Paused;
    case Transition::Kill: return ExperimentStatus::Killed;
    case Transition::Retire: return ExperimentStatus::Retired;
  }
  return ExperimentStatus::Draft;
}

// New timestamps are computed in locals and written only after every check passes, so a refused
// change leaves the experiment untouched.
std::expected<void, ContractError> apply(LabExperiment& experiment, Transition transition, Timestamp now) {
  if (!allowed_from(transition, experiment.status)) {
    return std::unexpected(ContractError::illegal_experiment_transition());
  }
  std::optional<Timestamp> started_at = experiment.started_at;
  std::optional<Timestamp> ended_at = experiment.ended_at;
  // Resuming from Paused keeps the original start time.
  if (transition == Transition::Start && !started_at) started_at = now;
  // Retiring an already killed experiment keeps the kill time as ended_at.
  if ((transition == Transition::Kill || transition == Transition::Retire) && !ended_at) ended_at = now;
  // A caller clock behind the start time must not store a record that every
  // later read of the state would refuse.
  if (started_at && ended_at && ended_at->is_before(*started_at)) {
    return std::unexpected(ContractError::ended_before_started());
  }
  experiment.status = status_after(transition);
  experiment.updated_at = now;
  experiment.started_at = started_at;
  experiment.ended_at = ended_at;
  return {};
}

}  // namespace

std::expected<void, ContractError> LabExperiment::activate(Timestamp now) {
  return apply(*this, Transition::Start, now);
}
std::expected<void, ContractError> LabExperiment::pause(Timestamp now) { return apply(*this, Transition::Pause, now); }
std::expected<void, ContractError> LabExperiment::kill(Timestamp now) { return apply(*this, Transition::Kill, now); }
std::expected<void, ContractError> LabExperiment::retire(Timestamp now) {
  return apply(*this, Transition::Retire, now);
}

// No expiry means never expired; at exactly expires_at it is still live, and only strictly later
// counts.
bool LabExperiment::is_expired(Timestamp now) const { return expires_at && now.is_after(*expires_at); }

namespace {

namespace json = zz::contracts::json;

// The three lifecycle times are optional fields and may be absent from the JSON.
constexpr auto experiment_fields = json::record_fields<LabExperiment>(
    "struct LabExperiment", "LabExperiment",  //
    json::required("experiment_id", &LabExperiment::experiment_id),
    json::required("tenant_id", &LabExperiment::tenant_id),
    json::required("workspace_id", &LabExperiment::workspace_id),  //
    json::required("name", &LabExperiment::name),
    json::required("description", &LabExperiment::description),
    json::required("owner_principal_id", &LabExperiment::owner_principal_id),
    json::required("risk_level", &LabExperiment::risk_level),  //
    json::required("status", &LabExperiment::status),
    json::required("created_at", &LabExperiment::created_at),
    json::required("updated_at", &LabExperiment::updated_at),
    json::optional("started_at", &LabExperiment::started_at),
    json::optional("ended_at", &LabExperiment::ended_at),
    json::optional("expires_at", &LabExperiment::expires_at));

}  // namespace

DumpNode dump(const LabExperiment& experiment) { return zz::contracts::dump_record(experiment, experiment_fields); }

}  // namespace zz::labs

namespace zz::contracts::json {

using zz::labs::ExperimentStatus;
using zz::labs::LabExperiment;
using zz::labs::RiskLevel;

Read<RiskLevel> Codec<RiskLevel>::read(const Value& v) { return read_enum(v, zz::labs::risk_levels); }
Value Codec<RiskLevel>::write(RiskLevel risk, Allocator& alloc) {
  return write_enum(risk, zz::labs::risk_levels, alloc);
}

Read<ExperimentStatus> Codec<ExperimentStatus>::read(const Value& v) {
  return read_enum(v, zz::labs::experiment_statuses);
}
Value Codec<ExperimentStatus>::write(ExperimentStatus status, Allocator& alloc) {
  return write_enum(status, zz::labs::experiment_statuses, alloc);
}

// Validates after parsing, so stored JSON that breaks an invariant fails to load, with the
// contract message carried in the JsonError.
Read<LabExperiment> Codec<LabExperiment>::read(const Value& v) {
  auto experiment = ZZ_TRY(read_record(v, zz::labs::experiment_fields));
  auto valid = zz::labs::validate_experiment(experiment);
  if (!valid) return std::unexpected(JsonError(valid.error().text()));
  return experiment;
}

// Writes without validating; only the read path enforces the invariants.
Value Codec<LabExperiment>::write(const LabExperiment& experiment, Allocator& alloc) {
  return write_record(experiment, zz::labs::experiment_fields, alloc);
}

void Codec<LabExperiment>::emit(const LabExperiment& experiment, Emitter& out) {
  emit_record(experiment, zz::labs::experiment_fields, out);
}

}  // namespace zz::contracts::json
