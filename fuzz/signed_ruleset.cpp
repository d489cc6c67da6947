// Signed ruleset files: what reads is written back and read again unchanged,
// and a file that verifies still verifies after being rewritten (the
// signature covers the payload as received). The trust-store path of the
// consent command runs on the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support/fuzz_support.hpp"
#include "labs/signed_ruleset.hpp"
#include "policy/signed_ruleset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zz_fuzz::text_of(data, size);
  const auto& key = zz_fuzz::corpus_signing_key().verifying_key();
  const std::vector<zz::crypto::VerifyingKey> trusted{key};
  auto loaded = zz::labs::ruleset_from_signed_json(text, trusted, zz_fuzz::corpus_now());
  auto first = zz::policy::read_signed_ruleset(text);
  zz_fuzz::require(first.has_value() || !loaded.has_value(), "signed ruleset: loaded although it does not read");
  if (!first) return 0;
  zz_fuzz::check_written_form(*first, "signed ruleset");
  const std::string rewritten = zz_fuzz::written(*first);
  auto second = zz::policy::read_signed_ruleset(rewritten);
  zz_fuzz::require(second.has_value(), "signed ruleset: rewritten file does not read");
  auto first_verified = zz::policy::verify_signed_ruleset(*first, key, zz_fuzz::corpus_now());
  auto second_verified = zz::policy::verify_signed_ruleset(*second, key, zz_fuzz::corpus_now());
  zz_fuzz::require(first_verified.has_value() == second_verified.has_value(),
                   "signed ruleset: verification verdict changes when rewritten");
  if (first_verified) zz_fuzz::require(*first_verified == *second_verified, "signed ruleset: another ruleset after rewriting");
  auto reloaded = zz::labs::ruleset_from_signed_json(rewritten, trusted, zz_fuzz::corpus_now());
  zz_fuzz::require(loaded.has_value() == reloaded.has_value(), "signed ruleset: loading verdict changes when rewritten");
  if (loaded) zz_fuzz::require(*loaded == *reloaded, "signed ruleset: loads another ruleset when rewritten");
  return 0;
}
