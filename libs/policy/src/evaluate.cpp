/*
 * Evaluates one request against a ruleset and builds a decision record. evaluate first refuses an
 * input whose action text or product disagrees with the call, then hashes the canonical input and
 * picks the first rule in array order whose action, optional actor and resource filters, and every
 * fact and context condition match. A foreign action or no matching rule yields not_applicable
 * with an explanation rather than an error, and the expiry comes from the ruleset's decision
 * lifetime.
 */
#include "policy/evaluate.hpp"

#include <algorithm>

#include "contracts/canonical_json.hpp"
#include "contracts/quote.hpp"
#include "crypto/blake3.hpp"

namespace zz::policy {

using zz::contracts::CoreError;
using zz::contracts::quoted_form;
using zz::contracts::Timestamp;

namespace {

// Every condition must hold; a key missing from the values is passed as no value, so only an
// absent condition accepts it. An empty condition map holds for any input.
bool conditions_hold(const PolicyConditions& conditions, const PolicyValues& values) {
  return std::all_of(conditions.begin(), conditions.end(), [&](const auto& entry) {
    const auto found = values.find(entry.first);
    return entry.second.is_satisfied_by(found == values.end() ? std::nullopt
                                                               : std::optional<std::string_view>(found->second));
  });
}

// Unset actor or resource filters match every input; resource_type is compared byte for byte.
bool rule_matches(const PolicyRule& rule, const PolicyInput& input, const PolicyActionId& action) {
  return rule.action == action && (!rule.actor_type || *rule.actor_type == input.actor_type) &&
         (!rule.resource_type || *rule.resource_type == input.resource_type) &&
         conditions_hold(rule.facts, input.facts) && conditions_hold(rule.context, input.context);
}

// A lifetime that would carry the expiry past the last representable instant
// gives no expiry rather than a clamped one.
std::optional<Timestamp> decision_expiry(const PolicyRuleset& ruleset, Timestamp now) {
  if (!ruleset.decision_ttl_seconds) return std::nullopt;
  const auto ttl = static_cast<std::int64_t>(*ruleset.decision_ttl_seconds);
  // Compared before adding, so the test itself cannot overflow. Example: a ttl of 300 at time T
  // gives T+300 unless T+300 would pass the maximum timestamp.
  if (now.unix_seconds() > Timestamp::max_value().unix_seconds() - ttl) return std::nullopt;
  return now.saturating_add_seconds(ttl);
}

// Example: version 3 of a ruleset with id X gives "X v3".
std::string ruleset_label(const PolicyRuleset& ruleset) {
  return ruleset.ruleset_id.to_string() + " v" + std::to_string(ruleset.version);
}

}  // namespace

std::expected<PolicyDecision, CoreError> evaluate(const PolicyRuleset& ruleset, const PolicyInput& input,
                                                  const PolicyActionId& action, Timestamp now) {
  const std::string action_text = action.to_string();
  // Checked before anything is hashed, so a mismatched action never yields a decision or an input
  // hash.
  if (input.action != action_text) {
    return std::unexpected(CoreError::validation(
        "policy input action " + quoted_form(input.action) + " does not match the action being evaluated (" +
        quoted_form(action_text) +
        ") \u2014 a decision must not take its effect from one action while its input_hash binds another"));
  }
  if (input.product_id != ruleset.product_id) {
    return std::unexpected(CoreError::validation(
        "policy input belongs to product " + input.product_id.as_str() + " but this ruleset governs " +
        ruleset.product_id.as_str() +
        " \u2014 refusing to issue a decision bound to an input from a different product"));
  }
  // The hash covers the whole canonical input, so any change to facts, context or identities
  // changes input_hash; a serialization failure is returned unchanged.
  const std::string canonical = ZZ_TRY(zz::contracts::canonical_bytes_of(input));

  PolicyDecision decision{
      .decision_id = zz::contracts::Uuid::new_v4(),
      .ruleset_id = ruleset.ruleset_id,
      .ruleset_version = ruleset.version,
      .effect = Decision::NotApplicable,
      .matched_rules = {},
      .explanation = {},
      .input_hash = zz::crypto::blake3_hash(canonical),
      .evaluated_at = now,
      .expires_at = decision_expiry(ruleset, now),
  };

  // The input's product already equals the ruleset's, so this fires only when the action names
  // another product; no rule is consulted and the effect stays not_applicable.
  if (action.product() != ruleset.product_id) {
    decision.explanation = "action " + action_text + " belongs to product " + action.product().as_str() +
                           ", not this ruleset's product " + ruleset.product_id.as_str() + " (ruleset " +
                           ruleset_label(ruleset) + ") \u2014 no rule in it could ever govern this action";
    return decision;
  }

  // The first match wins and later rules are never consulted, so array order is precedence.
  const auto matched = std::find_if(ruleset.rules.begin(), ruleset.rules.end(),
                                    [&](const PolicyRule& rule) { return rule_matches(rule, input, action); });
  if (matched == ruleset.rules.end()) {
    decision.explanation =
        "no rule in ruleset " + ruleset_label(ruleset) + " matched action " + action_text + " for this input";
    return decision;
  }
  // matched_rules holds at most one entry: the winning rule.
  decision.effect = matched->effect;
  decision.matched_rules.push_back(
      MatchedRule{.rule_id = matched->rule_id, .rule_name = matched->rule_name, .effect = matched->effect});
  // A rule without a name is shown as "unnamed" in the explanation.
  decision.explanation = "matched rule " + quoted_form(matched->rule_id) + " (" +
                         matched->rule_name.value_or("unnamed") + ") in ruleset " + ruleset_label(ruleset) +
                         " for action " + action_text;
  return decision;
}

}  // namespace zz::policy
