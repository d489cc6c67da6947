// Sealed signing key files: what reads is written back and read again
// unchanged, and the salt decoder takes any stored salt text without fault.
// Opening the seed is not fuzzed: each attempt costs a full Argon2id stretch
// and the envelope's authentication refuses any change.
#include <cstddef>
#include <cstdint>

#include "fuzz_support/fuzz_support.hpp"
#include "trust/sealed_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto first = zz::trust::read_sealed_signing_key(zz_fuzz::text_of(data, size));
  if (!first) return 0;
  const std::string text = zz::trust::sealed_signing_key_text(*first);
  auto second = zz::trust::read_sealed_signing_key(text);
  if (!second) zz_fuzz::fail("sealed key: the written file does not read: " + second.error().message, text);
  zz_fuzz::require_same("sealed key: writing the re-read file", text, zz::trust::sealed_signing_key_text(*second));
  zz_fuzz::check_written_form(*first, "sealed key");
  auto salt = zz::trust::decode_salt(first->kdf_salt_hex);
  auto salt_again = zz::trust::decode_salt(second->kdf_salt_hex);
  zz_fuzz::require(salt.has_value() == salt_again.has_value(), "sealed key: salt verdict changes");
  if (salt) zz_fuzz::require(*salt == *salt_again, "sealed key: salt changes");
  return 0;
}
