// Signed policy bundles, alone or inside the service's ruleset response: what
// reads is written back and read again unchanged, and local verification gives
// the same verdict on the rewritten bundle.
#include <cstddef>
#include <cstdint>

#include "fuzz_support/fuzz_support.hpp"
#include "policy_bundle/verify_bundle.hpp"
#include "net/policy_service.hpp"

namespace {

using zz::policy_bundle::SignedPolicyBundle;

// The rewritten bundle must read again and be verified the same way as the original: same trust,
// clock and associated data. The two must agree on success and failure. On success they must have
// equal bodies, and on failure the same refusal text.
void check_bundle(const SignedPolicyBundle& first) {
  zz_fuzz::check_written_form(first, "policy bundle");
  auto second = zz_fuzz::read_text<SignedPolicyBundle>(zz_fuzz::written(first));
  zz_fuzz::require(second.has_value(), "policy bundle: rewritten bundle does not read");
  zz::policy_bundle::TrustStore trust;
  // The trust store holds only the corpus key, marked Active, so corpus inputs signed with it can
  // pass verification.
  trust.trust_key(zz_fuzz::corpus_key_id(), zz_fuzz::corpus_signing_key().verifying_key(),
                  zz::crypto::KeyStatus::Active);
  const auto aad = zz::net::policy_bundle_associated_data();
  auto first_verified = zz::policy_bundle::verify_bundle(first, trust, zz_fuzz::corpus_now(), aad);
  auto second_verified = zz::policy_bundle::verify_bundle(*second, trust, zz_fuzz::corpus_now(), aad);
  zz_fuzz::require(first_verified.has_value() == second_verified.has_value(),
                   "policy bundle: verification verdict changes when rewritten");
  if (first_verified)
    zz_fuzz::require(first_verified->body() == second_verified->body(), "policy bundle: another body after rewriting");
  else
    zz_fuzz::require_same("policy bundle: refusal changes when rewritten", first_verified.error().text(),
                          second_verified.error().text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zz_fuzz::text_of(data, size);
  // The same input is tried as a bare bundle and as a ruleset response; both checks run if both
  // read.
  if (auto bundle = zz_fuzz::read_text<SignedPolicyBundle>(text)) check_bundle(*bundle);
  using Response = zz::net::SuccessEnvelope<zz::net::RulesetResponseWire>;
  if (auto response = zz_fuzz::read_text<Response>(text)) {
    zz_fuzz::check_written_form(*response, "ruleset response");
    // The response's bundle field is read as a bundle of its own, and that bundle goes through the
    // same rewrite and verification check.
    auto bundle = zz::contracts::json::read<SignedPolicyBundle>(response->data.bundle.value());
    if (bundle) check_bundle(*bundle);
  }
  return 0;
}
