#include "policy/signed_ruleset.hpp"

#include <utility>

#include "crypto/envelope_purpose.hpp"

namespace tandrel_policy {

using tandrel_contracts::CoreError;

std::vector<std::string> policy_ruleset_aad() {
  return tandrel_crypto::envelope_associated_data(tandrel_crypto::EnvelopePurpose::PolicyRuleset);
}

std::expected<SignedPolicyRuleset, CoreError> sign_ruleset(PolicyRuleset ruleset, const tandrel_crypto::SigningKey& key,
                                                          const tandrel_contracts::Timestamp& now) {
  if (auto valid = ruleset.validate(); !valid) return std::unexpected(CoreError::validation(valid.error().text()));
  // A signed ruleset does not name its signer: loading tries every trusted key,
  // so the key id is only a fresh label for this one signing.
  return tandrel_crypto::sign(std::move(ruleset), key, tandrel_contracts::KeyId::generate(), now,
                              policy_ruleset_aad());
}

std::expected<PolicyRuleset, CoreError> verify_signed_ruleset(const SignedPolicyRuleset& envelope,
                                                              const tandrel_crypto::VerifyingKey& key,
                                                              const tandrel_contracts::Timestamp& now) {
  ZZ_TRY(tandrel_crypto::verify(envelope, key, now, policy_ruleset_aad()));
  auto ruleset = PolicyRuleset::verify(envelope.payload());
  if (!ruleset) return std::unexpected(CoreError::validation(ruleset.error().text()));
  return std::move(*ruleset);
}

tandrel_contracts::json::Read<SignedPolicyRuleset> read_signed_ruleset(std::string_view text) {
  const auto document = ZZ_TRY(tandrel_contracts::json::parse(text));
  return tandrel_contracts::json::read<SignedPolicyRuleset>(document);
}

}  // namespace tandrel_policy
