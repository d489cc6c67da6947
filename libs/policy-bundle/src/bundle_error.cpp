/*
 * Builds a BundleError by pairing each kind with its cause: no cause for an untrusted key, a
 * CoreError for an envelope failure, and a PolicyRulesetError for an invalid ruleset. text() puts
 * a fixed prefix in front of the cause's own text.
 */
#include "policy_bundle/bundle_error.hpp"

#include <utility>

namespace zorvane_bundle {

// std::monostate means no cause, so core_error() and ruleset_error() both return nullptr for this
// kind.
BundleError BundleError::untrusted_key() { return {BundleErrorKind::UntrustedKey, std::monostate{}}; }

BundleError BundleError::envelope_failure(tandrel_contracts::CoreError error) {
  return {BundleErrorKind::EnvelopeFailure, std::move(error)};
}

BundleError BundleError::invalid_ruleset(tandrel_policy::PolicyRulesetError error) {
  return {BundleErrorKind::InvalidRuleset, std::move(error)};
}

std::string BundleError::text() const {
  switch (kind_) {
    case BundleErrorKind::UntrustedKey:
      return "bundle is signed by an untrusted key, or a key whose status no longer verifies";
    case BundleErrorKind::EnvelopeFailure:
      return "envelope verification failed: " + std::get<tandrel_contracts::CoreError>(cause_).text();
    case BundleErrorKind::InvalidRuleset:
      return "ruleset failed structural validation: " + std::get<tandrel_policy::PolicyRulesetError>(cause_).text();
  }
  // Reached only by a kind value outside the three enumerators, and then the text is empty.
  return {};
}

}  // namespace zorvane_bundle
