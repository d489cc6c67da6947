#pragma once
// PolicyRulesetError: the first structural fault validation finds in a ruleset.

#include <cstddef>
#include <cstdint>
#include <string>

#include "policy/decision.hpp"

namespace tandrel_policy {

// Kinds of PolicyRulesetError, in declaration order.
enum class PolicyRulesetErrorKind : std::uint8_t {
  BlankRuleId,
  DuplicateRuleId,
  ForeignAction,
  EmptyOneOf,
  InvertedRange,
  PermissiveWarn,
  ZeroLifetime,
};

// A kind plus the values its message shows. Only text() ever reaches a user;
// rule ids and condition keys appear there in the quoted form.
class PolicyRulesetError {
 public:
  // "rule at index {index} has an empty rule_id"
  static PolicyRulesetError blank_rule_id(std::size_t index);
  // "duplicate rule_id {rule_id} — rule ids must be unique within a ruleset"
  static PolicyRulesetError duplicate_rule_id(std::string rule_id);
  // "rule {rule_id} targets action {action}, whose product does not match this
  // ruleset's own product {product} — a ruleset must not govern another
  // product's actions"
  static PolicyRulesetError foreign_action(std::string rule_id, std::string action, std::string product);
  // "rule {rule_id} has an empty `one_of` condition on key {key}, which could
  // never match anything"
  static PolicyRulesetError empty_one_of(std::string rule_id, std::string key);
  // "rule {rule_id} has an inverted range on key {key}: min {min} > max {max}, so
  // it could never match anything"
  static PolicyRulesetError inverted_range(std::string rule_id, std::string key, std::int64_t min, std::int64_t max);
  // "rule {rule_id} declares effect {effect display name}, which permits the
  // action without reading as a grant — ..."
  static PolicyRulesetError permissive_warn(std::string rule_id, Decision effect);
  // "ruleset sets decision_ttl_seconds to 0, ... — omit the field to mean "no expiry""
  static PolicyRulesetError zero_lifetime();

  [[nodiscard]] PolicyRulesetErrorKind kind() const { return kind_; }
  // The exact user-facing text of this error.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const PolicyRulesetError&, const PolicyRulesetError&) = default;

 private:
  explicit PolicyRulesetError(PolicyRulesetErrorKind kind) : kind_(kind) {}

  PolicyRulesetErrorKind kind_;
  std::string rule_id_;
  std::string detail_;   // condition key or action text
  std::string product_;  // ruleset product (foreign action)
  std::int64_t min_ = 0;
  std::int64_t max_ = 0;
  std::size_t index_ = 0;
  Decision effect_ = Decision::Warn;
};

}  // namespace tandrel_policy
