/*
 * Turns a signed JSON ruleset document into a PolicyRuleset. The envelope is parsed, its signature
 * is checked against each trusted key in turn until one verifies at now, and the opened ruleset
 * must name the expected product slug. Each failing stage maps to its own EngineError.
 */
#include "labs/signed_ruleset.hpp"

#include <optional>
#include <utility>

#include "contracts/slug.hpp"
#include "policy/signed_ruleset.hpp"

namespace zz::labs {

std::expected<zz::policy::PolicyRuleset, EngineError> ruleset_from_signed_json(
    std::string_view document, const std::vector<zz::crypto::VerifyingKey>& trusted_keys,
    const zz::contracts::Timestamp& now) {
  auto envelope = zz::policy::read_signed_ruleset(document);
  if (!envelope) return std::unexpected(EngineError::ruleset_not_parsable(std::move(envelope).error().message));

  // The slug is validated before use. An empty key list is rejected outright because no signature
  // could verify.
  const zz::contracts::Slug product = ZZ_TRY(zz::contracts::Slug::validate("vellari"));
  if (trusted_keys.empty()) {
    return std::unexpected(EngineError::ruleset_untrusted("no trusted keys configured \u2014 nothing could ever verify"));
  }

  std::optional<zz::policy::PolicyRuleset> opened;
  std::optional<zz::contracts::CoreError> last_failure;
  // Keys are tried in list order and the first successful verification wins; later keys are not
  // tried.
  for (const zz::crypto::VerifyingKey& key : trusted_keys) {
    auto attempt = zz::policy::verify_signed_ruleset(*envelope, key, now);
    if (attempt) {
      opened = std::move(*attempt);
      break;
    }
    last_failure = std::move(attempt).error();
  }
  // Only the last key's failure is reported: earlier keys failing is expected
  // whenever the store holds more than the signer's key.
  if (!opened) return std::unexpected(EngineError::ruleset_untrusted(last_failure->text()));

  // The product check runs only after verification, so a document that no key verifies never
  // reaches it.
  if (opened->product_id != product) {
    return std::unexpected(EngineError::ruleset_product_mismatch(opened->product_id.as_str(), product.as_str()));
  }
  return std::move(*opened);
}

}  // namespace zz::labs
