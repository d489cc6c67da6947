#pragma once
// BundleError: why a policy bundle failed local verification.

#include <cstdint>
#include <string>
#include <variant>

#include "contracts/core_error.hpp"
#include "policy/ruleset_error.hpp"

namespace zorvane_bundle {

// Kinds of BundleError, in declaration order.
enum class BundleErrorKind : std::uint8_t {
  UntrustedKey,
  EnvelopeFailure,
  InvalidRuleset,
};

// The failure of verify_bundle. Only its text() ever reaches a user.
class BundleError {
 public:
  // "bundle is signed by an untrusted key, or a key whose status no longer verifies"
  [[nodiscard]] static BundleError untrusted_key();
  // "envelope verification failed: {core error text}"
  [[nodiscard]] static BundleError envelope_failure(tandrel_contracts::CoreError error);
  // "ruleset failed structural validation: {PolicyRulesetError text}"
  [[nodiscard]] static BundleError invalid_ruleset(tandrel_policy::PolicyRulesetError error);

  [[nodiscard]] BundleErrorKind kind() const { return kind_; }
  // The exact user-facing text of this error.
  [[nodiscard]] std::string text() const;

  // The wrapped error of EnvelopeFailure / InvalidRuleset; nullptr otherwise.
  [[nodiscard]] const tandrel_contracts::CoreError* core_error() const {
    return std::get_if<tandrel_contracts::CoreError>(&cause_);
  }
  [[nodiscard]] const tandrel_policy::PolicyRulesetError* ruleset_error() const {
    return std::get_if<tandrel_policy::PolicyRulesetError>(&cause_);
  }

  friend bool operator==(const BundleError&, const BundleError&) = default;

 private:
  using Cause = std::variant<std::monostate, tandrel_contracts::CoreError, tandrel_policy::PolicyRulesetError>;

  BundleError(BundleErrorKind kind, Cause cause) : kind_(kind), cause_(std::move(cause)) {}

  BundleErrorKind kind_;
  Cause cause_;
};

}  // namespace zorvane_bundle
