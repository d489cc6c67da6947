/*
 * Implements the bundle checks declared with verify_bundle, returning at the first failure, and
 * takes the bundle's associated data from the crypto library's per-purpose list.
 */
#include "policy_bundle/verify_bundle.hpp"

#include "crypto/envelope_purpose.hpp"
#include "crypto/key_status.hpp"

namespace zz::policy_bundle {

std::vector<std::string> policy_bundle_aad() {
  return zz::crypto::envelope_associated_data(zz::crypto::EnvelopePurpose::PolicyBundle);
}

std::expected<VerifiedBundle, BundleError> verify_bundle(const SignedPolicyBundle& bundle, const TrustStore& trust,
                                                         const zz::contracts::Timestamp& now,
                                                         const std::vector<std::string>& expected_associated_data) {
  const zz::contracts::KeyId& key_id = bundle.raw().key_id;
  const TrustedKey* entry = trust.find(key_id);
  // A missing entry and a status that may not verify produce the same error with the same text, so
  // a refusal does not say which of the two applied.
  if (entry == nullptr || !zz::crypto::may_verify(entry->status)) {
    return std::unexpected(BundleError::untrusted_key());
  }
  if (auto verified = zz::crypto::verify(bundle, entry->verifying_key, now, expected_associated_data); !verified) {
    return std::unexpected(BundleError::envelope_failure(std::move(verified).error()));
  }
  if (auto valid = bundle.payload().ruleset.validate(); !valid) {
    return std::unexpected(BundleError::invalid_ruleset(std::move(valid).error()));
  }
  // The result keeps the envelope's own key id, which is the id that the store matched.
  return VerifiedBundle(bundle.payload(), key_id);
}

}  // namespace zz::policy_bundle
