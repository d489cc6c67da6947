#pragma once
// BundleError: why a policy bundle failed local verification.

#include <cstdint>
#include <string>
#include <variant>

#include "contracts/core_error.hpp"
#include "policy/ruleset_error.hpp"

namespace zz::policy_bundle {

// Each kind of BundleError with its text, "{}" filled with the wrapped error's
// own text.
#define ZZ_BUNDLE_ERRORS(X)                                                                         \
  X(UntrustedKey, "bundle is signed by an untrusted key, or a key whose status no longer verifies") \
  X(EnvelopeFailure, "envelope verification failed: {}")                                            \
  X(InvalidRuleset, "ruleset failed structural validation: {}")

// Kinds of BundleError, in declaration order.
enum class BundleErrorKind : std::uint8_t {
#define ZZ_ERROR_KIND(kind, text) kind,
  ZZ_BUNDLE_ERRORS(ZZ_ERROR_KIND)
#undef ZZ_ERROR_KIND
};

// The failure of verify_bundle. Only its text() ever reaches a user.
class BundleError {
 public:
  // One named constructor per kind; the texts are the rows of ZZ_BUNDLE_ERRORS.
  [[nodiscard]] static BundleError untrusted_key();
  [[nodiscard]] static BundleError envelope_failure(zz::contracts::CoreError error);
  [[nodiscard]] static BundleError invalid_ruleset(zz::policy::PolicyRulesetError error);

  [[nodiscard]] BundleErrorKind kind() const { return kind_; }
  // The exact user-facing text of this error.
  [[nodiscard]] std::string text() const;

  // The wrapped error of EnvelopeFailure / InvalidRuleset; nullptr otherwise.
  [[nodiscard]] const zz::contracts::CoreError* core_error() const {
    return std::get_if<zz::contracts::CoreError>(&cause_);
  }
  [[nodiscard]] const zz::policy::PolicyRulesetError* ruleset_error() const {
    return std::get_if<zz::policy::PolicyRulesetError>(&cause_);
  }

  friend bool operator==(const BundleError&, const BundleError&) = default;

 private:
  using Cause = std::variant<std::monostate, zz::contracts::CoreError, zz::policy::PolicyRulesetError>;

  BundleError(BundleErrorKind kind, Cause cause) : kind_(kind), cause_(std::move(cause)) {}

  BundleErrorKind kind_;
  Cause cause_;
};

}  // namespace zz::policy_bundle
