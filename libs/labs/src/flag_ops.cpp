/*
 * Carries out the state-changing operations on feature flags held in a LabsRegistry: creation,
 * rule addition, enabling, disabling, retiring and the kill switch. Each operation looks the flag
 * or experiment up in the registry, applies the change in place and returns an audit event
 * describing it. The checks made here run before the flag is changed, and any that fails returns
 * an EngineError. Enabling is the gated path: it needs a live, unexpired parent experiment and,
 * for security-relevant flags, a consent that covers the flag. Kill-switch changes skip the flag's
 * status transitions and are audited under Security, the rest under Configuration.
 */
#include "labs/flag_ops.hpp"

#include "labs/audit_helpers.hpp"
#include "labs/flag_queries.hpp"

namespace zz::labs {

using zz::audit::AuditCategory;
using zz::audit::AuditEvent;

namespace {

// Every flag event names "flag" as the subject type and uses the flag id's string form.
AuditEvent flag_event(std::string action, const FlagId& flag_id, const IdentityId& actor, AuditCategory category,
                      Timestamp now) {
  return labs_audit_event(std::move(action), "flag", flag_id.to_string(), actor, category, now);
}

// Turns a missing flag into flag_not_found so callers can unwrap the lookup with ZZ_TRY.
std::expected<FeatureFlag*, EngineError> find_flag(LabsRegistry& registry, const FlagId& flag_id) {
  FeatureFlag* flag = registry.flag(flag_id);
  if (flag == nullptr) return std::unexpected(EngineError::flag_not_found(flag_id));
  return flag;
}

// The consent gate of enabling a security-relevant flag.
std::expected<void, EngineError> check_consent(const LabsRegistry& registry, const FlagId& flag_id,
                                               const FeatureFlag& flag, Timestamp now) {
  // Scans every consent and succeeds at the first covering one that is active at now. covered
  // records that a covering consent exists but is not active, which selects consent_inactive. With
  // no covering consent at all the result is no_active_consent.
  bool covered = false;
  for (const auto& [id, consent] : registry.consents) {
    if (!consent.covers(flag_id, flag.experiment_id)) continue;
    if (consent.is_active(now)) return {};
    covered = true;
  }
  return std::unexpected(covered ? EngineError::consent_inactive() : EngineError::no_active_consent());
}

using Transition = std::expected<void, ContractError> (FeatureFlag::*)(Timestamp);

// Shared body of disable and retire: change is a FeatureFlag member function applied to the found
// flag, and its ContractError aborts the call before any event is built.
std::expected<AuditEvent, EngineError> transition(LabsRegistry& registry, const FlagId& flag_id,
                                                  const IdentityId& actor, Timestamp now, Transition change,
                                                  std::string action) {
  FeatureFlag* flag = ZZ_TRY(find_flag(registry, flag_id));
  ZZ_TRY((flag->*change)(now));
  return flag_event(std::move(action), flag_id, actor, AuditCategory::Configuration, now);
}

// Sets the kill switch and updated_at directly without a status or experiment check, so it applies
// to a flag in any status. Engaging an engaged switch rewrites the same value and still yields an
// event.
std::expected<AuditEvent, EngineError> set_kill_switch(LabsRegistry& registry, const FlagId& flag_id,
                                                       const IdentityId& actor, Timestamp now, bool engaged,
                                                       std::string action) {
  FeatureFlag* flag = ZZ_TRY(find_flag(registry, flag_id));
  flag->kill_switch_engaged = engaged;
  flag->updated_at = now;
  return flag_event(std::move(action), flag_id, actor, AuditCategory::Security, now);
}

}  // namespace

std::expected<std::pair<FeatureFlag, AuditEvent>, EngineError> create_flag(
    LabsRegistry& registry, const ExperimentId& experiment_id, const TenantId& tenant_id,
    const WorkspaceId& workspace_id, std::string flag_key, std::string description, RiskLevel risk_level,
    std::optional<GuardedCapability> guarded_capability, FlagKind kind, std::vector<std::string> variants,
    FlagValue default_value, const IdentityId& actor, Timestamp now) {
  // Checks run in order: the experiment exists, is neither Killed nor Retired, and is not
  // Standard-risk when the new flag is SecurityRelevant. FeatureFlag::create then applies the
  // flag's own checks.
  const LabExperiment* experiment = registry.experiment(experiment_id);
  if (experiment == nullptr) return std::unexpected(EngineError::experiment_not_found(experiment_id));
  if (experiment->status == ExperimentStatus::Killed || experiment->status == ExperimentStatus::Retired) {
    return std::unexpected(EngineError::experiment_closed());
  }
  if (risk_level == RiskLevel::SecurityRelevant && experiment->risk_level == RiskLevel::Standard) {
    return std::unexpected(EngineError::security_flag_under_standard_experiment());
  }
  FeatureFlag flag = ZZ_TRY(FeatureFlag::create(tenant_id, workspace_id, experiment_id, std::move(flag_key),
                                                std::move(description), risk_level, guarded_capability, kind,
                                                std::move(variants), std::move(default_value), now));
  // The registry receives a copy of the flag and the caller gets the original; insert_or_assign
  // replaces any flag already stored under the same id.
  AuditEvent event = flag_event("labs.flag.created", flag.flag_id, actor, AuditCategory::Configuration, now);
  registry.flags.insert_or_assign(flag.flag_id, flag);
  return std::pair{std::move(flag), std::move(event)};
}

std::expected<AuditEvent, EngineError> add_flag_rule(LabsRegistry& registry, const FlagId& flag_id,
                                                     EligibilityRule rule, const IdentityId& actor, Timestamp now) {
  FeatureFlag* flag = ZZ_TRY(find_flag(registry, flag_id));
  // A rule that add_rule rejects stops the call, so no event is produced for it.
  ZZ_TRY(flag->add_rule(std::move(rule), now));
  return flag_event("labs.flag.rule_added", flag_id, actor, AuditCategory::Configuration, now);
}

std::expected<AuditEvent, EngineError> enable_flag(LabsRegistry& registry, const FlagId& flag_id,
                                                   const IdentityId& actor, Timestamp now) {
  FeatureFlag* flag = ZZ_TRY(find_flag(registry, flag_id));
  // The parent experiment must exist, be Active and be unexpired at now, and only a
  // SecurityRelevant flag also needs consent. activate runs last, so a failed check leaves the
  // flag's status unchanged.
  const LabExperiment* experiment = registry.experiment(flag->experiment_id);
  if (experiment == nullptr) return std::unexpected(EngineError::experiment_not_found(flag->experiment_id));
  if (experiment->status != ExperimentStatus::Active) return std::unexpected(EngineError::experiment_closed());
  if (experiment->is_expired(now)) return std::unexpected(EngineError::experiment_expired());
  if (flag->risk_level == RiskLevel::SecurityRelevant) ZZ_TRY(check_consent(registry, flag_id, *flag, now));
  ZZ_TRY(flag->activate(now));
  return flag_event("labs.flag.enabled", flag_id, actor, AuditCategory::Configuration, now);
}

std::expected<AuditEvent, EngineError> disable_flag(LabsRegistry& registry, const FlagId& flag_id,
                                                    const IdentityId& actor, Timestamp now) {
  // Disable and retire share transition; the action string becomes the audit event's action.
  return transition(registry, flag_id, actor, now, &FeatureFlag::disable, "labs.flag.disabled");
}

std::expected<AuditEvent, EngineError> retire_flag(LabsRegistry& registry, const FlagId& flag_id,
                                                   const IdentityId& actor, Timestamp now) {
  return transition(registry, flag_id, actor, now, &FeatureFlag::retire, "labs.flag.retired");
}

std::expected<AuditEvent, EngineError> trigger_kill_switch(LabsRegistry& registry, const FlagId& flag_id,
                                                           const IdentityId& actor, Timestamp now) {
  // Trigger and clear differ only in the value written and the action name.
  return set_kill_switch(registry, flag_id, actor, now, true, "labs.flag.kill_switch_triggered");
}

std::expected<AuditEvent, EngineError> clear_kill_switch(LabsRegistry& registry, const FlagId& flag_id,
                                                         const IdentityId& actor, Timestamp now) {
  return set_kill_switch(registry, flag_id, actor, now, false, "labs.flag.kill_switch_cleared");
}

}  // namespace zz::labs
