#include "labs/signed_ruleset.hpp"

#include <optional>
#include <utility>

#include "contracts/slug.hpp"
#include "policy/signed_ruleset.hpp"

namespace vellari_engine {

std::expected<tandrel_policy::PolicyRuleset, EngineError> ruleset_from_signed_json(
    std::string_view document, const std::vector<tandrel_crypto::VerifyingKey>& trusted_keys,
    const tandrel_contracts::Timestamp& now) {
  auto envelope = tandrel_policy::read_signed_ruleset(document);
  if (!envelope) return std::unexpected(EngineError::ruleset_not_parsable(std::move(envelope).error().message));

  const tandrel_contracts::Slug product = ZZ_TRY(tandrel_contracts::Slug::validate("vellari"));
  if (trusted_keys.empty()) {
    return std::unexpected(EngineError::ruleset_untrusted("no trusted keys configured \u2014 nothing could ever verify"));
  }

  std::optional<tandrel_policy::PolicyRuleset> opened;
  std::optional<tandrel_contracts::CoreError> last_failure;
  for (const tandrel_crypto::VerifyingKey& key : trusted_keys) {
    auto attempt = tandrel_policy::verify_signed_ruleset(*envelope, key, now);
    if (attempt) {
      opened = std::move(*attempt);
      break;
    }
    last_failure = std::move(attempt).error();
  }
  // Only the last key's failure is reported: earlier keys failing is expected
  // whenever the store holds more than the signer's key.
  if (!opened) return std::unexpected(EngineError::ruleset_untrusted(last_failure->text()));

  if (opened->product_id != product) {
    return std::unexpected(EngineError::ruleset_product_mismatch(opened->product_id.as_str(), product.as_str()));
  }
  return std::move(*opened);
}

}  // namespace vellari_engine
