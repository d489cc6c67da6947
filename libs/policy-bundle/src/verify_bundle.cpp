/*
 * Verifies a signed policy bundle locally, in a fixed order: find the signing key by its id in the
 * trust store and check that its status may verify, then check the envelope signature at `now`
 * against the expected associated data, then validate the ruleset. The first failing step decides
 * the BundleError, and only a bundle that passes all three becomes a VerifiedBundle.
 */
#include "policy_bundle/verify_bundle.hpp"

#include "crypto/envelope_purpose.hpp"
#include "crypto/key_status.hpp"

namespace zorvane_bundle {

// The associated data for the PolicyBundle envelope purpose, which callers pass as
// expected_associated_data.
std::vector<std::string> policy_bundle_aad() {
  return tandrel_crypto::envelope_associated_data(tandrel_crypto::EnvelopePurpose::PolicyBundle);
}

std::expected<VerifiedBundle, BundleError> verify_bundle(const SignedPolicyBundle& bundle, const TrustStore& trust,
                                                         const tandrel_contracts::Timestamp& now,
                                                         const std::vector<std::string>& expected_associated_data) {
  const tandrel_contracts::KeyId& key_id = bundle.raw().key_id;
  const TrustedKey* entry = trust.find(key_id);
  // An unknown key id and a key whose status no longer permits verification give the same
  // untrusted_key error, and the signature is not checked in either case.
  if (entry == nullptr || !tandrel_crypto::may_verify(entry->status)) {
    return std::unexpected(BundleError::untrusted_key());
  }
  if (auto verified = tandrel_crypto::verify(bundle, entry->verifying_key, now, expected_associated_data); !verified) {
    return std::unexpected(BundleError::envelope_failure(std::move(verified).error()));
  }
  // The ruleset is validated only after the signature has verified, so an unsigned or forged
  // payload is never checked for structure.
  if (auto valid = bundle.payload().ruleset.validate(); !valid) {
    return std::unexpected(BundleError::invalid_ruleset(std::move(valid).error()));
  }
  // The result records the key id that verified the bundle next to its payload.
  return VerifiedBundle(bundle.payload(), key_id);
}

}  // namespace zorvane_bundle
