/*
 * Builds ruleset validation errors as a kind plus a few preformatted text values, then renders
 * them by filling the kind's template. Each factory quotes rule ids and keys with quoted_form and
 * turns numbers into decimal text. As a result, text() only substitutes ready strings into the
 * template picked by the kind's position in ruleset_error_texts.
 */
#include "policy/ruleset_error.hpp"

#include <string_view>

#include "contracts/error_text.hpp"
#include "contracts/quote.hpp"

namespace zz::policy {

using zz::contracts::quoted_form;
using Kind = PolicyRulesetErrorKind;

// The rule is reported by its position because its id is blank; index 2 becomes the unquoted text
// "2".
PolicyRulesetError PolicyRulesetError::blank_rule_id(std::size_t index) {
  return {Kind::BlankRuleId, {std::to_string(index)}};
}
PolicyRulesetError PolicyRulesetError::duplicate_rule_id(const std::string& rule_id) {
  return {Kind::DuplicateRuleId, {quoted_form(rule_id)}};
}
PolicyRulesetError PolicyRulesetError::foreign_action(const std::string& rule_id, std::string action,
                                                      std::string product) {
  return {Kind::ForeignAction, {quoted_form(rule_id), std::move(action), std::move(product)}};
}
PolicyRulesetError PolicyRulesetError::empty_one_of(const std::string& rule_id, const std::string& key) {
  return {Kind::EmptyOneOf, {quoted_form(rule_id), quoted_form(key)}};
}
PolicyRulesetError PolicyRulesetError::inverted_range(const std::string& rule_id, const std::string& key,
                                                      std::int64_t min, std::int64_t max) {
  // Both bounds are kept as signed decimals, so min 10 and max 3 render as "10" and "3" in the
  // template.
  return {Kind::InvertedRange, {quoted_form(rule_id), quoted_form(key), std::to_string(min), std::to_string(max)}};
}
PolicyRulesetError PolicyRulesetError::permissive_warn(const std::string& rule_id, Decision effect) {
  return {Kind::PermissiveWarn, {quoted_form(rule_id), std::string(display_name(effect))}};
}
PolicyRulesetError PolicyRulesetError::zero_lifetime() { return {Kind::ZeroLifetime, {}}; }

namespace {

// Expands ZZ_POLICY_RULESET_ERRORS into one text per entry, in listed order; text() picks the
// entry at the kind's numeric value.
constexpr std::string_view ruleset_error_texts[] = {
#define ZZ_ERROR_TEXT(kind, text) text,
    ZZ_POLICY_RULESET_ERRORS(ZZ_ERROR_TEXT)
#undef ZZ_ERROR_TEXT
};

}  // namespace

std::string PolicyRulesetError::text() const {
  // All four value slots are passed even when a factory filled fewer; zero_lifetime, for example,
  // fills none.
  return zz::contracts::fill_error_text(ruleset_error_texts[static_cast<std::size_t>(kind_)],
                                            {values_[0], values_[1], values_[2], values_[3]});
}

}  // namespace zz::policy
