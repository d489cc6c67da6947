#pragma once
// PolicyRulesetError: the first structural fault validation finds in a ruleset.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "policy/decision.hpp"

namespace zz::policy {

// Each kind of PolicyRulesetError with its text, "{}" filled with the error's
// values in order (rule ids and condition keys in their quoted forms, the
// action and the product as they print, the effect by its display name).
#define ZZ_POLICY_RULESET_ERRORS(X)                                                                              \
  X(BlankRuleId, "rule at index {} has an empty rule_id")                                                        \
  X(DuplicateRuleId, "duplicate rule_id {} \u2014 rule ids must be unique within a ruleset")                     \
  X(ForeignAction,                                                                                               \
    "rule {} targets action {}, whose product does not match this ruleset's own product {} \u2014 a ruleset "    \
    "must not govern another product's actions")                                                                 \
  X(EmptyOneOf, "rule {} has an empty `one_of` condition on key {}, which could never match anything")           \
  X(InvertedRange, "rule {} has an inverted range on key {}: min {} > max {}, so it could never match anything") \
  X(PermissiveWarn,                                                                                              \
    "rule {} declares effect {}, which permits the action without reading as a grant \u2014 a rule that "        \
    "grants must use `allow`, so a ruleset cannot express permission in a form a reviewer would read as a "      \
    "warning")                                                                                                   \
  X(ZeroLifetime,                                                                                                \
    "ruleset sets decision_ttl_seconds to 0, so every decision would expire the moment it was issued \u2014 "    \
    "omit the field to mean \"no expiry\"")

// Kinds of PolicyRulesetError, in declaration order.
enum class PolicyRulesetErrorKind : std::uint8_t {
#define ZZ_ERROR_KIND(kind, text) kind,
  ZZ_POLICY_RULESET_ERRORS(ZZ_ERROR_KIND)
#undef ZZ_ERROR_KIND
};

// A kind plus the values its message shows. Only text() ever reaches a user.
class PolicyRulesetError {
 public:
  // One named constructor per kind; the texts are the rows of
  // ZZ_POLICY_RULESET_ERRORS.
  [[nodiscard]] static PolicyRulesetError blank_rule_id(std::size_t index);
  [[nodiscard]] static PolicyRulesetError duplicate_rule_id(const std::string& rule_id);
  [[nodiscard]] static PolicyRulesetError foreign_action(const std::string& rule_id, std::string action,
                                                         std::string product);
  [[nodiscard]] static PolicyRulesetError empty_one_of(const std::string& rule_id, const std::string& key);
  [[nodiscard]] static PolicyRulesetError inverted_range(const std::string& rule_id, const std::string& key,
                                                         std::int64_t min, std::int64_t max);
  [[nodiscard]] static PolicyRulesetError permissive_warn(const std::string& rule_id, Decision effect);
  [[nodiscard]] static PolicyRulesetError zero_lifetime();

  [[nodiscard]] PolicyRulesetErrorKind kind() const { return kind_; }
  // The exact user-facing text of this error.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const PolicyRulesetError&, const PolicyRulesetError&) = default;

 private:
  using Values = std::array<std::string, 4>;
  PolicyRulesetError(PolicyRulesetErrorKind kind, Values values) : kind_(kind), values_(std::move(values)) {}

  PolicyRulesetErrorKind kind_;
  Values values_;  // the texts of the "{}" marks, in order
};

}  // namespace zz::policy
