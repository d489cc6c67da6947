#pragma once
// ExperimentConsent: the recorded, time-boxed permission under which a
// security-relevant flag may be enabled and serve more than its off value.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "contracts/ids.hpp"
#include "contracts/json.hpp"
#include "labs/errors.hpp"
#include "labs/ids.hpp"
#include "policy/decision.hpp"

namespace zz::labs {

using zz::contracts::PolicyId;
using zz::contracts::Uuid;
using zz::policy::PolicyActorType;

// What a consent covers: every flag of one experiment, or one flag. JSON
// {"experiment": id} or {"flag": id}.
struct ConsentScope {
  std::variant<ExperimentId, FlagId> target;

  [[nodiscard]] static ConsentScope experiment(ExperimentId id) { return {id}; }
  [[nodiscard]] static ConsentScope flag(FlagId id) { return {id}; }

  // The scoped experiment or flag; nullptr for the other form.
  [[nodiscard]] const ExperimentId* experiment_id() const { return std::get_if<ExperimentId>(&target); }
  [[nodiscard]] const FlagId* flag_id() const { return std::get_if<FlagId>(&target); }

  friend bool operator==(const ConsentScope&, const ConsentScope&) = default;
};

// One consent grant. Every stored consent satisfies validate_consent.
struct ExperimentConsent {
  ConsentId consent_id;
  ExperimentId experiment_id;  // the experiment the scope resolved to at grant time
  TenantId tenant_id;
  WorkspaceId workspace_id;
  ConsentScope scope;
  IdentityId granted_by;
  PolicyActorType granted_by_role;
  Uuid policy_decision_id;
  PolicyId policy_ruleset_id;
  std::uint64_t policy_ruleset_version = 0;
  std::vector<std::string> policy_matched_rule_ids;  // in the decision's order
  std::string reason;                                 // stored as given
  Timestamp granted_at;
  Timestamp expires_at;  // active up to and including this instant
  std::optional<Timestamp> revoked_at;

  // A new consent with a fresh id, not revoked. Fails with the first violated
  // invariant.
  [[nodiscard]] static std::expected<ExperimentConsent, ContractError> create(
      ExperimentId experiment_id, TenantId tenant_id, WorkspaceId workspace_id, ConsentScope scope,
      IdentityId granted_by, PolicyActorType granted_by_role, Uuid policy_decision_id, PolicyId policy_ruleset_id,
      std::uint64_t policy_ruleset_version, std::vector<std::string> policy_matched_rule_ids, std::string reason,
      Timestamp granted_at, Timestamp expires_at);

  // Not revoked, and `now` is not after expires_at.
  [[nodiscard]] bool is_active(Timestamp now) const;
  // The scope is this flag, or this experiment (the experiment_id member is
  // not consulted).
  [[nodiscard]] bool covers(const FlagId& flag, const ExperimentId& experiment) const;

  friend bool operator==(const ExperimentConsent&, const ExperimentConsent&) = default;
};

// Checks, in order: the reason is not blank (Unicode white space only);
// expires_at lies strictly after granted_at. Reports the first violation.
[[nodiscard]] std::expected<void, ContractError> validate_consent(const ExperimentConsent& consent);

}  // namespace zz::labs

namespace zz::contracts::json {

// {"experiment": id} or {"flag": id}.
template <>
struct Codec<zz::labs::ConsentScope> {
  static Read<zz::labs::ConsentScope> read(const Value& v);
  static Value write(const zz::labs::ConsentScope& scope, Allocator& alloc);
};

// Members in record order; policy_ruleset_id, _version and _matched_rule_ids
// always written, revoked_at only when set. Reading gives an absent or null
// policy_ruleset_id a fresh random id, an absent version 0, absent rule ids
// none, and refuses a consent failing validate_consent with its text.
template <>
struct Codec<zz::labs::ExperimentConsent> {
  static Read<zz::labs::ExperimentConsent> read(const Value& v);
  static Value write(const zz::labs::ExperimentConsent& consent, Allocator& alloc);
  static void emit(const zz::labs::ExperimentConsent& consent, Emitter& out);
};

}  // namespace zz::contracts::json
