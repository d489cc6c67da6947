/*
 * Grants and revokes experiment consents in the registry and returns the Authorization audit event
 * for each. Only Administrator and System roles may do either. A grant resolves its scope to an
 * experiment, checks that experiment, and stores the consent only after every check has passed, so
 * a failed grant changes nothing. A revoke stamps revoked_at on the stored consent and keeps the
 * record.
 */
#include "labs/consent_ops.hpp"

#include <vector>

#include "contracts/expected.hpp"
#include "labs/audit_helpers.hpp"

namespace zz::labs {

using zz::audit::AuditCategory;
using zz::audit::AuditEvent;
using zz::policy::PolicyActorType;

namespace {

bool may_act_on_consent(PolicyActorType role) {
  return role == PolicyActorType::Administrator || role == PolicyActorType::System;
}

AuditEvent consent_event(std::string action, const ConsentId& consent_id, const IdentityId& actor, Timestamp now) {
  return labs_audit_event(std::move(action), "consent", consent_id.to_string(), actor, AuditCategory::Authorization,
                          now);
}

// A flag scope resolves to the flag's experiment, and an unknown flag fails with FlagNotFound. An
// experiment scope is returned unchecked; grant_consent looks the experiment up next.
std::expected<ExperimentId, EngineError> resolve_experiment(const LabsRegistry& registry, const ConsentScope& scope) {
  if (const FlagId* flag_id = scope.flag_id()) {
    const FeatureFlag* flag = registry.flag(*flag_id);
    if (flag == nullptr) return std::unexpected(EngineError::flag_not_found(*flag_id));
    return flag->experiment_id;
  }
  return *scope.experiment_id();
}

}  // namespace

std::expected<std::pair<ExperimentConsent, AuditEvent>, EngineError> grant_consent(
    LabsRegistry& registry, const ConsentScope& scope, const IdentityId& granted_by, PolicyActorType granted_by_role,
    const zz::policy::PolicyDecision& decision, std::string reason, Timestamp now, Timestamp expires_at) {
  // Check order: role, then a permitting policy decision, then the scope, then the experiment and
  // its risk level, then the expiry.
  if (!may_act_on_consent(granted_by_role)) return std::unexpected(EngineError::role_not_authorised());
  if (!decision.permits()) return std::unexpected(EngineError::decision_not_permitting());

  const ExperimentId experiment_id = ZZ_TRY(resolve_experiment(registry, scope));
  const LabExperiment* experiment = registry.experiment(experiment_id);
  if (experiment == nullptr) return std::unexpected(EngineError::experiment_not_found(experiment_id));
  if (experiment->risk_level != RiskLevel::SecurityRelevant) {
    return std::unexpected(EngineError::consent_for_standard_experiment());
  }
  // An experiment with no expiry accepts no consent. Otherwise the consent may end at, but not
  // after, the experiment's expiry: with an experiment expiry of 1000, 1000 is accepted and 1001
  // is rejected.
  if (!experiment->expires_at || expires_at > *experiment->expires_at) {
    return std::unexpected(EngineError::consent_beyond_experiment_expiry());
  }

  // Rule ids are copied in the decision's order, so the consent records which policy rules allowed
  // it.
  std::vector<std::string> matched_rule_ids;
  matched_rule_ids.reserve(decision.matched_rules.size());
  for (const zz::policy::MatchedRule& rule : decision.matched_rules) matched_rule_ids.push_back(rule.rule_id);

  // granted_at is now, so create also rejects an expires_at at or before now. Any failure returns
  // before the registry is touched.
  ExperimentConsent consent = ZZ_TRY(ExperimentConsent::create(
      experiment_id, experiment->tenant_id, experiment->workspace_id, scope, granted_by, granted_by_role,
      decision.decision_id, decision.ruleset_id, decision.ruleset_version, std::move(matched_rule_ids),
      std::move(reason), now, expires_at));
  AuditEvent event = consent_event("labs.consent.granted", consent.consent_id, granted_by, now);
  // The id is freshly generated, so this insert adds a new entry.
  registry.consents.insert_or_assign(consent.consent_id, consent);
  return std::pair{std::move(consent), std::move(event)};
}

std::expected<AuditEvent, EngineError> revoke_consent(LabsRegistry& registry, const ConsentId& consent_id,
                                                      const IdentityId& revoked_by, PolicyActorType role,
                                                      Timestamp now) {
  // The role is checked before the lookup, so a role that may not act gets role_not_authorised
  // even for an unknown consent.
  if (!may_act_on_consent(role)) return std::unexpected(EngineError::role_not_authorised());
  ExperimentConsent* consent = registry.consent(consent_id);
  if (consent == nullptr) return std::unexpected(EngineError::consent_not_found(consent_id));
  // A second revoke fails and keeps the first revocation time. An expired but unrevoked consent
  // can still be revoked.
  if (consent->revoked_at) return std::unexpected(EngineError::contract(ContractError::consent_already_revoked()));
  consent->revoked_at = now;
  return consent_event("labs.consent.revoked", consent_id, revoked_by, now);
}

}  // namespace zz::labs
