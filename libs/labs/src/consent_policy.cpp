/*
 * Builds the built-in consent-grant ruleset and turns a grant request into a policy input, then
 * evaluates it. The ruleset has one deny rule for windows longer than a day and two allow rules,
 * for Administrator and System actors. Both allow rules need a change ticket, a window of one
 * second to a day, and a security-relevant experiment. The window, scope and risk facts are
 * computed here from the request, and a request that supplies any of them itself is refused.
 */
#include "labs/consent_policy.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "contracts/expected.hpp"
#include "contracts/slug.hpp"

namespace zz::labs {

using zz::policy::Decision;
using zz::policy::PolicyActionId;
using zz::policy::PolicyActorType;
using zz::policy::PolicyCondition;
using zz::policy::PolicyConditions;
using zz::policy::PolicyRule;
using zz::policy::PolicyRuleset;

namespace {

// The fixed ruleset id, parsed by default_consent_ruleset; a parse failure becomes a core error.
constexpr std::string_view default_ruleset_id = "6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36";
// The longest consent window in seconds (24 hours), used by both the deny rule and the allow
// range.
constexpr std::int64_t max_window_seconds = 86400;

// Both allow rules share these conditions. A window of 0 or less, meaning the expiry is at or
// before now, falls outside 1..86400.
PolicyConditions ticketed_grant_conditions() {
  return {
      {"change_ticket", PolicyCondition{PolicyCondition::Present{}}},
      {std::string(derived_fact_consent_window), PolicyCondition{PolicyCondition::InRange{1, max_window_seconds}}},
      {std::string(derived_fact_experiment_risk), PolicyCondition{PolicyCondition::Equals{"security-relevant"}}},
  };
}

// Returns the seconds from now to expiry, e.g. now+3600 gives 3600. If the subtraction overflows,
// the result is clamped to the int64 minimum or maximum by sign, so a huge window still reads as
// too long and a past one as too short.
std::int64_t window_seconds(Timestamp expires_at, Timestamp now) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(expires_at.unix_seconds(), now.unix_seconds(), &difference)) {
    return expires_at.unix_seconds() < now.unix_seconds() ? std::numeric_limits<std::int64_t>::min()
                                                          : std::numeric_limits<std::int64_t>::max();
  }
  return difference;
}

}  // namespace

// The action id for product "vellari" with path consent, grant.
std::expected<PolicyActionId, zz::contracts::CoreError> consent_grant_action() {
  return PolicyActionId::create("vellari", {"consent", "grant"});
}

// Any failure to build the action, product slug or id returns before the rules are assembled.
std::expected<PolicyRuleset, EngineError> default_consent_ruleset() {
  const PolicyActionId action = ZZ_TRY(consent_grant_action());
  const zz::contracts::Slug product = ZZ_TRY(zz::contracts::Slug::validate("vellari"));
  const auto id = zz::contracts::PolicyId::from_str(default_ruleset_id);
  if (!id) return std::unexpected(EngineError::core(id.error()));

  std::vector<PolicyRule> rules;
  // Listed first; it matches any actor whose window is 86401 seconds or more.
  rules.push_back(PolicyRule{
      .rule_id = "consent-window-too-long",
      .rule_name = "consent window exceeds the maximum",
      .action = action,
      .actor_type = std::nullopt,
      .resource_type = std::nullopt,
      .facts = {{std::string(derived_fact_consent_window),
                 PolicyCondition{PolicyCondition::AtLeast{max_window_seconds + 1}}}},
      .context = {},
      .effect = Decision::Deny,
  });
  rules.push_back(PolicyRule{
      .rule_id = "administrator-grant-with-change-ticket",
      .rule_name = "administrator, change ticket on record",
      .action = action,
      .actor_type = PolicyActorType::Administrator,
      .resource_type = std::nullopt,
      .facts = ticketed_grant_conditions(),
      .context = {},
      .effect = Decision::Allow,
  });
  rules.push_back(PolicyRule{
      .rule_id = "system-grant-with-change-ticket",
      .rule_name = "system automation, change ticket on record",
      .action = action,
      .actor_type = PolicyActorType::System,
      .resource_type = std::nullopt,
      .facts = ticketed_grant_conditions(),
      .context = {},
      .effect = Decision::Allow,
  });

  // Version 1 with decisions that last 300 seconds. A ruleset that fails verification returns
  // ruleset_invalid with the verifier's text.
  auto verified = PolicyRuleset::verify(PolicyRuleset{
      .ruleset_id = *id,
      .product_id = product,
      .version = 1,
      .rules = std::move(rules),
      .decision_ttl_seconds = 300,
  });
  if (!verified) return std::unexpected(EngineError::ruleset_invalid(verified.error().text()));
  return std::move(*verified);
}

zz::policy::PolicyInput consent_grant_input(const ConsentGrantRequest& request, const PolicyActionId& action,
                                                Timestamp now) {
  zz::policy::PolicyInput input{
      .tenant_id = request.tenant_id,
      .workspace_id = request.workspace_id,
      .product_id = zz::contracts::vellari_product(),
      .resource_type = "experiment",
      .resource_id = request.experiment_id.to_string(),
      .actor_type = request.role,
      .actor_id = request.granted_by.to_string(),
      .action = action.to_string(),
      .facts = request.facts,
      .context = request.context,
      .requested_at = now,
      .schema_version = 1,
  };
  // The caller's facts are copied first and the derived facts are then overwritten. The risk fact
  // is "security-relevant" or "standard", and only "security-relevant" meets the allow condition.
  input.facts.insert_or_assign(std::string(derived_fact_experiment_risk),
                               request.risk_level == RiskLevel::SecurityRelevant ? "security-relevant" : "standard");
  input.facts.insert_or_assign(std::string(derived_fact_consent_scope),
                               request.scope_kind == ConsentScopeKind::Flag ? "flag" : "experiment");
  // The window is written as decimal text, e.g. "7200" for a two-hour consent.
  input.facts.insert_or_assign(std::string(derived_fact_consent_window),
                               std::to_string(window_seconds(request.expires_at, now)));
  return input;
}

std::expected<zz::policy::PolicyDecision, EngineError> decide_consent_grant(const PolicyRuleset& ruleset,
                                                                               const ConsentGrantRequest& request,
                                                                               Timestamp now) {
  // The action is built before the facts are checked, so a failure here is reported ahead of any
  // reserved-key error.
  const PolicyActionId action = ZZ_TRY(consent_grant_action());
  // Keys are visited in map order, so the first reserved key in key order is
  // the one reported.
  for (const auto& [key, value] : request.facts) {
    if (key == derived_fact_consent_scope || key == derived_fact_consent_window ||
        key == derived_fact_experiment_risk) {
      return std::unexpected(EngineError::derived_policy_fact(key));
    }
  }
  // The same action and time are passed to the policy evaluation, and its error or decision is
  // returned as is.
  const zz::policy::PolicyInput input = consent_grant_input(request, action, now);
  return ZZ_TRY(zz::policy::evaluate(ruleset, input, action, now));
}

}  // namespace zz::labs
