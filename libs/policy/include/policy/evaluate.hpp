#pragma once
// First-match evaluation of a ruleset for one request, giving a decision bound
// to its input by a content hash.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "contracts/content_hash.hpp"
#include "contracts/core_error.hpp"
#include "contracts/ids.hpp"
#include "contracts/timestamp.hpp"
#include "policy/action_id.hpp"
#include "policy/decision.hpp"
#include "policy/input.hpp"
#include "policy/ruleset.hpp"

namespace zz::policy {

// The rule that decided, as the decision records it.
struct MatchedRule {
  std::string rule_id;
  std::optional<std::string> rule_name;
  Decision effect;

  friend bool operator==(const MatchedRule&, const MatchedRule&) = default;
};

// The outcome of one evaluation. In memory only: callers store the parts they need.
struct PolicyDecision {
  zz::contracts::Uuid decision_id;  // fresh for every evaluation
  zz::contracts::PolicyId ruleset_id;
  std::uint64_t ruleset_version;
  Decision effect;                         // the matched rule's, or NotApplicable
  std::vector<MatchedRule> matched_rules;  // empty, or the one rule that matched
  std::string explanation;                 // one sentence
  zz::contracts::ContentHash input_hash;  // BLAKE3 over the input's canonical JSON
  zz::contracts::Timestamp evaluated_at;
  std::optional<zz::contracts::Timestamp> expires_at;  // evaluated_at + decision_ttl_seconds

  // True for Allow and Warn only: whether the governed action may go ahead.
  [[nodiscard]] bool permits() const { return zz::policy::permits(effect); }
};

// Evaluates `ruleset` (already validated) for `input` attempting `action` at
// `now`. The first rule whose action, actor type, resource type, facts and
// context all match decides; no match (or an action of another product) gives
// NotApplicable. Fails, issuing no decision, only when: the input's action text
// is not the action's text, the input's product is not the ruleset's, or the
// input cannot be encoded canonically for its hash (in that order). Reads no
// clock but `now`; only the decision id is random.
[[nodiscard]] std::expected<PolicyDecision, zz::contracts::CoreError> evaluate(const PolicyRuleset& ruleset,
                                                                                  const PolicyInput& input,
                                                                                  const PolicyActionId& action,
                                                                                  zz::contracts::Timestamp now);

}  // namespace zz::policy
