#pragma once
// PolicyRuleset: the document that decides whether a governed action may go
// ahead, with its rules, its JSON form and its structural validation.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/ids.hpp"
#include "contracts/json.hpp"
#include "contracts/slug.hpp"
#include "policy/action_id.hpp"
#include "policy/condition.hpp"
#include "policy/decision.hpp"
#include "policy/ruleset_error.hpp"

namespace zz::policy {

using zz::contracts::PolicyId;
using zz::contracts::Slug;

// Conditions by key; keys ordered byte-wise, which is the order they are written
// in and visited in.
using PolicyConditions = std::map<std::string, PolicyCondition>;

// One rule: which action it governs, whom and what it narrows to, the conditions
// a request must meet, and the effect a match produces.
struct PolicyRule {
  std::string rule_id;                       // unique within the ruleset, not blank
  std::optional<std::string> rule_name;      // human-readable name
  PolicyActionId action;                     // the governed action
  std::optional<PolicyActorType> actor_type; // when set, only inputs of this actor type
  std::optional<std::string> resource_type;  // when set, only inputs of exactly this resource type
  PolicyConditions facts;                    // conditions on the input's facts
  PolicyConditions context;                  // conditions on the input's context
  Decision effect;                           // produced on a match

  friend bool operator==(const PolicyRule&, const PolicyRule&) = default;
};

// A ruleset of one product. Only a ruleset that passed validate() may be
// evaluated, signed or trusted.
struct PolicyRuleset {
  PolicyId ruleset_id;
  Slug product_id;              // the one product whose actions it governs
  std::uint64_t version;        // shown as "v{version}" in messages
  std::vector<PolicyRule> rules;  // in evaluation order
  std::optional<std::uint32_t> decision_ttl_seconds;  // unset: decisions never expire

  // The first structural fault, checked in this order: a zero decision lifetime;
  // then per rule in array order: a blank id (empty after trimming Unicode white
  // space), an id seen before (compared untrimmed), an action of another product,
  // the effect warn, and the conditions of facts then context in key order (an
  // empty one_of, an in_range with max below min).
  [[nodiscard]] std::expected<void, PolicyRulesetError> validate() const;

  // validate(), handing the ruleset back on success; a faulty ruleset is dropped.
  [[nodiscard]] static std::expected<PolicyRuleset, PolicyRulesetError> verify(PolicyRuleset ruleset);

  friend bool operator==(const PolicyRuleset&, const PolicyRuleset&) = default;
};

}  // namespace zz::policy

namespace zz::contracts::json {

// Members in record order; rule_name, actor_type and resource_type only when set,
// facts and context only when non-empty. Reading takes absent or null optionals
// as unset, absent facts and context as empty, and checks field types only.
template <>
struct Codec<zz::policy::PolicyRule> {
  static Read<zz::policy::PolicyRule> read(const Value& v);
  static Value write(const zz::policy::PolicyRule& rule, Allocator& alloc);
};

// Members in record order; rules always written, decision_ttl_seconds only when
// set. Reading takes absent rules as empty, applies the slug rules to product_id
// and the action-id rules to every action, and does not validate otherwise.
template <>
struct Codec<zz::policy::PolicyRuleset> {
  static Read<zz::policy::PolicyRuleset> read(const Value& v);
  static Value write(const zz::policy::PolicyRuleset& ruleset, Allocator& alloc);
};

}  // namespace zz::contracts::json
