#pragma once
// The registry operations on consents: granting one on the strength of a
// policy decision, and revoking one, each returning the audit event that
// records it.

#include <expected>
#include <string>
#include <utility>

#include "audit/audit_event.hpp"
#include "labs/consent.hpp"
#include "labs/errors.hpp"
#include "labs/ids.hpp"
#include "labs/registry.hpp"
#include "policy/evaluate.hpp"

namespace zz::labs {

// Inserts a new consent and returns a copy of it with its
// "labs.consent.granted" event. Checks in order: the role is administrator or
// system (RoleNotAuthorised); the decision permits (DecisionNotPermitting);
// the scope resolves to a registered experiment (FlagNotFound for an unknown
// scoped flag, ExperimentNotFound carrying the resolved id); the experiment is
// security-relevant (ConsentForStandardExperiment) and has an expiry no
// earlier than `expires_at` (ConsentBeyondExperimentExpiry); the record's
// invariants (Contract). The consent records the decision's id, ruleset id
// and version and matched rule ids, granted at `now`. The experiment's and
// flag's statuses are not consulted. Changes nothing when it fails.
[[nodiscard]] std::expected<std::pair<ExperimentConsent, zz::audit::AuditEvent>, EngineError> grant_consent(
    LabsRegistry& registry, const ConsentScope& scope, const IdentityId& granted_by,
    zz::policy::PolicyActorType granted_by_role, const zz::policy::PolicyDecision& decision,
    std::string reason, Timestamp now, Timestamp expires_at);

// Sets the consent's revoked_at to `now` ("labs.consent.revoked", naming the
// revoking principal). Checks in order: the role is administrator or system
// (RoleNotAuthorised); the consent exists (ConsentNotFound); it is not revoked
// yet (Contract with ConsentAlreadyRevoked). An expired consent may still be
// revoked. Changes nothing when it fails.
[[nodiscard]] std::expected<zz::audit::AuditEvent, EngineError> revoke_consent(
    LabsRegistry& registry, const ConsentId& consent_id, const IdentityId& revoked_by,
    zz::policy::PolicyActorType role, Timestamp now);

}  // namespace zz::labs
