#include "policy/ruleset_error.hpp"

#include "contracts/quote.hpp"

namespace tandrel_policy {

using tandrel_contracts::quoted_form;

PolicyRulesetError PolicyRulesetError::blank_rule_id(std::size_t index) {
  PolicyRulesetError error(PolicyRulesetErrorKind::BlankRuleId);
  error.index_ = index;
  return error;
}

PolicyRulesetError PolicyRulesetError::duplicate_rule_id(std::string rule_id) {
  PolicyRulesetError error(PolicyRulesetErrorKind::DuplicateRuleId);
  error.rule_id_ = std::move(rule_id);
  return error;
}

PolicyRulesetError PolicyRulesetError::foreign_action(std::string rule_id, std::string action, std::string product) {
  PolicyRulesetError error(PolicyRulesetErrorKind::ForeignAction);
  error.rule_id_ = std::move(rule_id);
  error.detail_ = std::move(action);
  error.product_ = std::move(product);
  return error;
}

PolicyRulesetError PolicyRulesetError::empty_one_of(std::string rule_id, std::string key) {
  PolicyRulesetError error(PolicyRulesetErrorKind::EmptyOneOf);
  error.rule_id_ = std::move(rule_id);
  error.detail_ = std::move(key);
  return error;
}

PolicyRulesetError PolicyRulesetError::inverted_range(std::string rule_id, std::string key, std::int64_t min,
                                                      std::int64_t max) {
  PolicyRulesetError error(PolicyRulesetErrorKind::InvertedRange);
  error.rule_id_ = std::move(rule_id);
  error.detail_ = std::move(key);
  error.min_ = min;
  error.max_ = max;
  return error;
}

PolicyRulesetError PolicyRulesetError::permissive_warn(std::string rule_id, Decision effect) {
  PolicyRulesetError error(PolicyRulesetErrorKind::PermissiveWarn);
  error.rule_id_ = std::move(rule_id);
  error.effect_ = effect;
  return error;
}

PolicyRulesetError PolicyRulesetError::zero_lifetime() { return PolicyRulesetError(PolicyRulesetErrorKind::ZeroLifetime); }

std::string PolicyRulesetError::text() const {
  switch (kind_) {
    case PolicyRulesetErrorKind::BlankRuleId:
      return "rule at index " + std::to_string(index_) + " has an empty rule_id";
    case PolicyRulesetErrorKind::DuplicateRuleId:
      return "duplicate rule_id " + quoted_form(rule_id_) + " \u2014 rule ids must be unique within a ruleset";
    case PolicyRulesetErrorKind::ForeignAction:
      return "rule " + quoted_form(rule_id_) + " targets action " + detail_ +
             ", whose product does not match this ruleset's own product " + product_ +
             " \u2014 a ruleset must not govern another product's actions";
    case PolicyRulesetErrorKind::EmptyOneOf:
      return "rule " + quoted_form(rule_id_) + " has an empty `one_of` condition on key " + quoted_form(detail_) +
             ", which could never match anything";
    case PolicyRulesetErrorKind::InvertedRange:
      return "rule " + quoted_form(rule_id_) + " has an inverted range on key " + quoted_form(detail_) + ": min " +
             std::to_string(min_) + " > max " + std::to_string(max_) + ", so it could never match anything";
    case PolicyRulesetErrorKind::PermissiveWarn:
      return "rule " + quoted_form(rule_id_) + " declares effect " + std::string(display_name(effect_)) +
             ", which permits the action without reading as a grant \u2014 a rule that grants must use `allow`, so a "
             "ruleset cannot express permission in a form a reviewer would read as a warning";
    case PolicyRulesetErrorKind::ZeroLifetime:
      return "ruleset sets decision_ttl_seconds to 0, so every decision would expire the moment it was issued "
             "\u2014 omit the field to mean \"no expiry\"";
  }
  return {};
}

}  // namespace tandrel_policy
