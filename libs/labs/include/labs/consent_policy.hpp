#pragma once
// The consent grant as a governed action: its action id, the compiled-in
// ruleset that decides it when nothing else is configured, the policy input a
// grant request becomes (with the facts the engine derives itself), and the
// evaluation of a request under a ruleset.

#include <cstdint>
#include <expected>

#include "contracts/core_error.hpp"
#include "labs/errors.hpp"
#include "labs/experiment.hpp"
#include "labs/ids.hpp"
#include "policy/action_id.hpp"
#include "policy/evaluate.hpp"
#include "policy/input.hpp"
#include "policy/ruleset.hpp"

namespace zz::labs {

// "vellari:consent.grant". Fails only with the slug rules' core error, which
// these fixed values never meet.
[[nodiscard]] std::expected<zz::policy::PolicyActionId, zz::contracts::CoreError> consent_grant_action();

// A fresh copy of the compiled-in ruleset (6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36,
// product vellari, version 1, decisions valid 300 s), passed through
// PolicyRuleset::verify. Its rules, in order: a window of 86401 s or more is
// denied; an administrator, then a system principal, is allowed a window of 1
// to 86400 s on a security-relevant experiment with a change ticket on record.
// A validation failure would be RulesetInvalid; a failure to build the product
// or the id, Core.
[[nodiscard]] std::expected<zz::policy::PolicyRuleset, EngineError> default_consent_ruleset();

// Whether the requested consent names one flag or a whole experiment.
enum class ConsentScopeKind : std::uint8_t { Experiment, Flag };

// One consent grant request as the policy sees it.
struct ConsentGrantRequest {
  Timestamp expires_at;  // the requested consent expiry
  // The experiment the scope resolves to.
  ExperimentId experiment_id;
  TenantId tenant_id;
  WorkspaceId workspace_id;
  RiskLevel risk_level;
  IdentityId granted_by;
  zz::policy::PolicyActorType role;
  ConsentScopeKind scope_kind;
  zz::policy::PolicyValues facts;    // the caller's facts
  zz::policy::PolicyValues context;  // the caller's context entries
};

// The fact keys the engine derives from its own records and never takes from
// a caller.
inline constexpr std::string_view derived_fact_experiment_risk = "experiment_risk";
inline constexpr std::string_view derived_fact_consent_scope = "consent_scope";
inline constexpr std::string_view derived_fact_consent_window = "consent_window_seconds";

// The policy input of `request` for `action` at `now`: the experiment's
// tenant and workspace, product vellari, resource "experiment" with the
// experiment's id (also for a flag scope), the principal's role and id, the
// caller's facts and context, then the derived facts experiment_risk
// ("security-relevant" or "standard"), consent_scope ("flag" or "experiment")
// and consent_window_seconds (expiry minus now in whole seconds, saturating),
// requested at `now`, schema version 1. Does not check the caller's keys.
[[nodiscard]] zz::policy::PolicyInput consent_grant_input(const ConsentGrantRequest& request,
                                                              const zz::policy::PolicyActionId& action,
                                                              Timestamp now);

// Evaluates `request` under `ruleset` (validated by whoever loaded it) at
// `now`. A caller fact named like a derived fact is refused, the first in key
// order, with DerivedPolicyFact before anything is evaluated (context keys are
// not examined); an evaluation failure is Core. Any decision, permitting or
// not, is returned: refusing is the grant operation's business.
[[nodiscard]] std::expected<zz::policy::PolicyDecision, EngineError> decide_consent_grant(
    const zz::policy::PolicyRuleset& ruleset, const ConsentGrantRequest& request, Timestamp now);

}  // namespace zz::labs
