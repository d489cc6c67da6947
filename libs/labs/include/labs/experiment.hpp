#pragma once
// LabExperiment: the unit of ownership, risk and time-boxing of the labs domain,
// with its invariants, lifecycle transitions, JSON form and structured dump.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/dump.hpp"
#include "contracts/enum_table.hpp"
#include "contracts/json.hpp"
#include "labs/errors.hpp"
#include "labs/ids.hpp"

namespace zz::labs {

// How much an experiment may weaken; JSON "standard" / "security_relevant".
enum class RiskLevel : std::uint8_t { Standard, SecurityRelevant };

// Lifecycle state; JSON "draft", "active", "paused", "killed", "retired".
enum class ExperimentStatus : std::uint8_t { Draft, Active, Paused, Killed, Retired };

// Each value's JSON, display and command-line spellings.
inline constexpr zz::contracts::EnumTable<RiskLevel, 2> risk_levels{{
    {RiskLevel::Standard, "standard", "Standard", "standard"},
    {RiskLevel::SecurityRelevant, "security_relevant", "SecurityRelevant", "security-relevant", "security_relevant"},
}};
inline constexpr zz::contracts::EnumTable<ExperimentStatus, 5> experiment_statuses{{
    {ExperimentStatus::Draft, "draft", "Draft", "draft"},
    {ExperimentStatus::Active, "active", "Active", "active"},
    {ExperimentStatus::Paused, "paused", "Paused", "paused"},
    {ExperimentStatus::Killed, "killed", "Killed", "killed"},
    {ExperimentStatus::Retired, "retired", "Retired", "retired"},
}};
static_assert(zz::contracts::in_declaration_order(risk_levels));
static_assert(zz::contracts::in_declaration_order(experiment_statuses));

// Display forms used by human-readable output and messages: Standard,
// SecurityRelevant; Draft, Active, Paused, Killed, Retired.
[[nodiscard]] std::string_view display_name(RiskLevel risk);
[[nodiscard]] std::string_view display_name(ExperimentStatus status);

// Snake-case names used in every stored document.
[[nodiscard]] std::string_view json_name(RiskLevel risk);
[[nodiscard]] std::string_view json_name(ExperimentStatus status);

// One experiment. Every stored experiment satisfies validate_experiment; the
// transitions keep it so.
struct LabExperiment {
  ExperimentId experiment_id;
  TenantId tenant_id;
  WorkspaceId workspace_id;
  std::string name;         // free text, may be empty
  std::string description;  // free text, may be empty
  IdentityId owner_principal_id;
  RiskLevel risk_level;
  ExperimentStatus status;
  Timestamp created_at;
  Timestamp updated_at;  // last status change; created_at until the first one
  std::optional<Timestamp> started_at;  // first time it became active
  std::optional<Timestamp> ended_at;    // first time it was killed or retired
  std::optional<Timestamp> expires_at;  // expired once "now" lies strictly after it

  // A new draft experiment with a fresh id, created and updated at `now`.
  // Fails with the first violated invariant (expiry rules checked against `now`).
  [[nodiscard]] static std::expected<LabExperiment, ContractError> create(
      TenantId tenant_id, WorkspaceId workspace_id, std::string name, std::string description,
      IdentityId owner_principal_id, RiskLevel risk_level, Timestamp now, std::optional<Timestamp> expires_at);

  // Start (draft or paused -> active); sets started_at on the first start only.
  [[nodiscard]] std::expected<void, ContractError> activate(Timestamp now);
  // Active -> paused.
  [[nodiscard]] std::expected<void, ContractError> pause(Timestamp now);
  // Active or paused -> killed; sets ended_at unless already set.
  [[nodiscard]] std::expected<void, ContractError> kill(Timestamp now);
  // Any status but retired -> retired; sets ended_at unless already set.
  [[nodiscard]] std::expected<void, ContractError> retire(Timestamp now);
  // Each transition moves updated_at to `now`. A transition not allowed from the
  // current status fails with IllegalExperimentTransition; one that would record
  // an ended_at before started_at (a `now` earlier than the start) fails with
  // EndedBeforeStarted. A failed transition changes nothing.

  // True when expires_at is set and `now` lies strictly after it.
  [[nodiscard]] bool is_expired(Timestamp now) const;

  friend bool operator==(const LabExperiment&, const LabExperiment&) = default;
};

// Checks, in order: a security-relevant experiment has an expiry; an expiry lies
// strictly after created_at; ended_at is not before started_at. Reports the first
// violation.
[[nodiscard]] std::expected<void, ContractError> validate_experiment(const LabExperiment& experiment);

// The structured dump of an experiment (type name LabExperiment, members in
// record order, enums by display name, optionals as Some(...) / None).
[[nodiscard]] zz::contracts::DumpNode dump(const LabExperiment& experiment);

}  // namespace zz::labs

namespace zz::contracts::json {

// JSON names; any other string is an unknown variant.
template <>
struct Codec<zz::labs::RiskLevel> {
  static Read<zz::labs::RiskLevel> read(const Value& v);
  static Value write(zz::labs::RiskLevel risk, Allocator& alloc);
};
template <>
struct Codec<zz::labs::ExperimentStatus> {
  static Read<zz::labs::ExperimentStatus> read(const Value& v);
  static Value write(zz::labs::ExperimentStatus status, Allocator& alloc);
};

// Members in record order, unset optionals left out. Reading takes absent or null
// optionals as unset, refuses missing and repeated members, ignores unknown ones,
// and refuses a record that fails validate_experiment with the invariant's text.
template <>
struct Codec<zz::labs::LabExperiment> {
  static Read<zz::labs::LabExperiment> read(const Value& v);
  static Value write(const zz::labs::LabExperiment& experiment, Allocator& alloc);
  static void emit(const zz::labs::LabExperiment& experiment, Emitter& out);
};

}  // namespace zz::contracts::json
