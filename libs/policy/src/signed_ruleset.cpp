/*
 * Signs, verifies and reads policy rulesets wrapped in a crypto envelope bound to the
 * PolicyRuleset purpose. Signing validates the ruleset first. Verification checks the envelope
 * against one key and time, then rechecks the payload with PolicyRuleset::verify, so a correctly
 * signed payload that breaks ruleset rules is still refused. Both directions use the same
 * associated data from policy_ruleset_aad.
 */
#include "policy/signed_ruleset.hpp"

#include <utility>

#include "crypto/envelope_purpose.hpp"

namespace zz::policy {

using zz::contracts::CoreError;

// Sign and verify must pass identical associated data or no signature verifies; both call this one
// helper.
std::vector<std::string> policy_ruleset_aad() {
  return zz::crypto::envelope_associated_data(zz::crypto::EnvelopePurpose::PolicyRuleset);
}

std::expected<SignedPolicyRuleset, CoreError> sign_ruleset(PolicyRuleset ruleset, const zz::crypto::SigningKey& key,
                                                          const zz::contracts::Timestamp& now) {
  // A rule error becomes a CoreError validation carrying the rule error's text, so callers see one
  // error type.
  if (auto valid = ruleset.validate(); !valid) return std::unexpected(CoreError::validation(valid.error().text()));
  // A signed ruleset does not name its signer: loading tries every trusted key,
  // so the key id is only a fresh label for this one signing.
  return zz::crypto::sign(std::move(ruleset), key, zz::contracts::KeyId::generate(), now,
                              policy_ruleset_aad());
}

std::expected<PolicyRuleset, CoreError> verify_signed_ruleset(const SignedPolicyRuleset& envelope,
                                                              const zz::crypto::VerifyingKey& key,
                                                              const zz::contracts::Timestamp& now) {
  // The signature and time check runs before the payload is inspected at all.
  ZZ_TRY(zz::crypto::verify(envelope, key, now, policy_ruleset_aad()));
  auto ruleset = PolicyRuleset::verify(envelope.payload());
  if (!ruleset) return std::unexpected(CoreError::validation(ruleset.error().text()));
  return std::move(*ruleset);
}

zz::contracts::json::Read<SignedPolicyRuleset> read_signed_ruleset(std::string_view text) {
  // Only parses and decodes the envelope; no signature is checked here, so verify_signed_ruleset
  // must follow before the ruleset is used.
  const auto document = ZZ_TRY(zz::contracts::json::parse(text));
  return zz::contracts::json::read<SignedPolicyRuleset>(document);
}

}  // namespace zz::policy
