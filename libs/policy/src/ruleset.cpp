/*
 * Checks rulesets for structural faults and converts rules and rulesets to and from JSON. validate
 * walks the rules once in array order and stops at the first fault, tracking seen rule ids as
 * views into the rules; verify wraps it for callers that want the ruleset back. Rules are read and
 * written member by member, while the ruleset is described once by a field table that drives both
 * reading and writing.
 */
#include "policy/ruleset.hpp"

#include <set>
#include <string_view>

#include "contracts/json_record.hpp"
#include "contracts/utf8.hpp"
#include "string_map.hpp"

namespace zz::policy {

namespace {

// Visits conditions in key order and reports the first empty one_of or inverted in_range; the
// other tests have no structural fault. Example: in_range with min 5 and max 3 fails, while min 3
// and max 3 passes.
std::expected<void, PolicyRulesetError> validate_conditions(const std::string& rule_id,
                                                            const PolicyConditions& conditions) {
  for (const auto& [key, condition] : conditions) {
    if (const auto* one_of = std::get_if<PolicyCondition::OneOf>(&condition.test); one_of && one_of->values.empty()) {
      return std::unexpected(PolicyRulesetError::empty_one_of(rule_id, key));
    }
    if (const auto* range = std::get_if<PolicyCondition::InRange>(&condition.test); range && range->max < range->min) {
      return std::unexpected(PolicyRulesetError::inverted_range(rule_id, key, range->min, range->max));
    }
  }
  return {};
}

}  // namespace

std::expected<void, PolicyRulesetError> PolicyRuleset::validate() const {
  // The lifetime fault is reported before any rule fault.
  if (decision_ttl_seconds && *decision_ttl_seconds == 0) return std::unexpected(PolicyRulesetError::zero_lifetime());
  // The views point into rule_id strings owned by rules, which stay alive and unchanged for the
  // whole call.
  std::set<std::string_view> seen;
  for (std::size_t index = 0; index < rules.size(); ++index) {
    const PolicyRule& rule = rules[index];
    if (zz::contracts::is_blank(rule.rule_id)) return std::unexpected(PolicyRulesetError::blank_rule_id(index));
    // Ids compare by exact bytes, so "a" and " a" are distinct even though blankness is judged
    // after trimming.
    if (!seen.insert(rule.rule_id).second) return std::unexpected(PolicyRulesetError::duplicate_rule_id(rule.rule_id));
    // Reading only checks that an action id is well formed, so a rule naming another product's
    // action is caught here.
    if (rule.action.product() != product_id) {
      return std::unexpected(
          PolicyRulesetError::foreign_action(rule.rule_id, rule.action.to_string(), product_id.as_str()));
    }
    // Warn is refused because permits() treats it as allowing; a rule that grants must say allow.
    if (rule.effect == Decision::Warn) return std::unexpected(PolicyRulesetError::permissive_warn(rule.rule_id, rule.effect));
    // Facts are checked before context, so a rule with faults in both reports the one in facts.
    ZZ_TRY(validate_conditions(rule.rule_id, rule.facts));
    ZZ_TRY(validate_conditions(rule.rule_id, rule.context));
  }
  return {};
}

// Takes the ruleset by value and moves it back out on success, so a caller that moves it in never
// copies it.
std::expected<PolicyRuleset, PolicyRulesetError> PolicyRuleset::verify(PolicyRuleset ruleset) {
  ZZ_TRY(ruleset.validate());
  return ruleset;
}

}  // namespace zz::policy

namespace zz::contracts::json {

using zz::policy::PolicyCondition;
using zz::policy::PolicyRule;
using zz::policy::PolicyRuleset;
using zz::policy::detail::defaulted_string_map;
using zz::policy::detail::write_string_map;

Read<PolicyRule> Codec<PolicyRule>::read(const Value& v) {
  const auto object = ZZ_TRY(ObjectReader::open(
      v, "struct PolicyRule",
      {"rule_id", "rule_name", "action", "actor_type", "resource_type", "facts", "context", "effect"}));
  // Nothing is validated while reading: a blank or duplicate rule_id reads fine and only validate
  // catches it.
  auto rule_id = ZZ_TRY(object.required<std::string>("rule_id"));
  auto rule_name = ZZ_TRY(object.optional<std::string>("rule_name"));
  // The action reads through PolicyActionId::parse, so a malformed id fails here.
  auto action = ZZ_TRY(object.required<zz::policy::PolicyActionId>("action"));
  auto actor_type = ZZ_TRY(object.optional<zz::policy::PolicyActorType>("actor_type"));
  auto resource_type = ZZ_TRY(object.optional<std::string>("resource_type"));
  auto facts = ZZ_TRY(defaulted_string_map<PolicyCondition>(object, "facts"));
  auto context = ZZ_TRY(defaulted_string_map<PolicyCondition>(object, "context"));
  auto effect = ZZ_TRY(object.required<zz::policy::Decision>("effect"));
  return PolicyRule{
      .rule_id = std::move(rule_id),
      .rule_name = std::move(rule_name),
      .action = std::move(action),
      .actor_type = actor_type,
      .resource_type = std::move(resource_type),
      .facts = std::move(facts),
      .context = std::move(context),
      .effect = effect,
  };
}

Value Codec<PolicyRule>::write(const PolicyRule& rule, Allocator& alloc) {
  ObjectBuilder builder(alloc);
  builder.field("rule_id", rule.rule_id)
      .optional("rule_name", rule.rule_name)
      .field("action", rule.action)
      .optional("actor_type", rule.actor_type)
      .optional("resource_type", rule.resource_type);
  // Empty condition maps are left out, and reading treats an absent map as empty, so writing and
  // then reading gives back equal maps.
  if (!rule.facts.empty()) builder.raw("facts", write_string_map(rule.facts, alloc));
  if (!rule.context.empty()) builder.raw("context", write_string_map(rule.context, alloc));
  return builder.field("effect", rule.effect).build();
}

namespace {

// One table drives both reading and writing: ruleset_id, product_id and version are required,
// rules defaults to empty and decision_ttl_seconds is optional. A change here changes both
// directions.
constexpr auto ruleset_fields = record_fields<PolicyRuleset>(
    "struct PolicyRuleset", "PolicyRuleset", required("ruleset_id", &PolicyRuleset::ruleset_id),
    required("product_id", &PolicyRuleset::product_id), required("version", &PolicyRuleset::version),
    defaulted("rules", &PolicyRuleset::rules), optional("decision_ttl_seconds", &PolicyRuleset::decision_ttl_seconds));

}  // namespace

Read<PolicyRuleset> Codec<PolicyRuleset>::read(const Value& v) { return read_record(v, ruleset_fields); }

Value Codec<PolicyRuleset>::write(const PolicyRuleset& ruleset, Allocator& alloc) {
  return write_record(ruleset, ruleset_fields, alloc);
}

}  // namespace zz::contracts::json
