/*
 * Derives output key material with HKDF-SHA-256 built on libsodium's HMAC. It extracts a
 * pseudorandom key from the salt and input, then expands it block by block with info and a
 * one-byte counter. The HMAC state and the intermediate blocks wipe themselves on every exit.
 */
#include "crypto/hkdf.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "crypto/secret.hpp"
#include "sodium_init.hpp"

namespace zz::crypto {

namespace {

constexpr std::size_t hash_length = crypto_auth_hmacsha256_BYTES;
// The one-byte counter allows at most 255 blocks: 255 × 32 = 8160 bytes.
constexpr std::size_t max_output = 255 * hash_length;

// An HMAC-SHA-256 state that wipes itself, since it holds key-derived pads.
struct HmacState {
  crypto_auth_hmacsha256_state state{};
  HmacState(const std::uint8_t* key, std::size_t key_length) {
    crypto_auth_hmacsha256_init(&state, key, key_length);
  }
  ~HmacState() { sodium_memzero(&state, sizeof state); }
  HmacState(const HmacState&) = delete;
  HmacState& operator=(const HmacState&) = delete;
  void update(std::span<const std::uint8_t> bytes) {
    crypto_auth_hmacsha256_update(&state, bytes.data(), bytes.size());
  }
  void finish(std::array<std::uint8_t, hash_length>& out) { crypto_auth_hmacsha256_final(&state, out.data()); }
};

}  // namespace

std::string_view hkdf_error_text(HkdfError error) {
  switch (error) {
    case HkdfError::OutputTooLong: return "requested output is too long";
  }
  // Reached only for a value outside the enum; it gives the same text so every path returns.
  return "requested output is too long";
}

std::expected<void, HkdfError> hkdf_sha256(std::span<const std::uint8_t> salt,
                                           std::span<const std::uint8_t> input_key_material,
                                           std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  // Zeroed first, so a refused request leaves zeros in out rather than stale bytes.
  wipe(out);
  if (out.size() > max_output) return std::unexpected(HkdfError::OutputTooLong);
  detail::ensure_sodium();

  // Extract: PRK = HMAC(salt, IKM); an absent salt is a block of zeros.
  static constexpr std::array<std::uint8_t, hash_length> zero_salt{};
  // An empty salt becomes 32 zero bytes, the hash length, as the extract step defines.
  const std::span<const std::uint8_t> extract_key = salt.empty() ? std::span<const std::uint8_t>(zero_salt) : salt;
  SecretArray<hash_length> prk;
  {
    HmacState extract(extract_key.data(), extract_key.size());
    extract.update(input_key_material);
    extract.finish(prk.bytes());
  }

  // Expand: T(i) = HMAC(PRK, T(i-1) | info | i), the output being T(1) | T(2) | ...
  SecretArray<hash_length> block;
  std::size_t written = 0;
  // The output cap keeps counter at 255 or below; a 40-byte request runs two blocks, with counter
  // 1 and then 2.
  for (std::uint8_t counter = 1; written < out.size(); ++counter) {
    HmacState expand(prk.bytes().data(), prk.bytes().size());
    // The first block has no preceding T, so only info and the counter are hashed.
    if (counter > 1) expand.update(block.bytes());
    expand.update(info);
    const std::array<std::uint8_t, 1> counter_byte{counter};
    expand.update(counter_byte);
    expand.finish(block.bytes());
    // Only the last block is cut short: for 40 bytes, 32 are taken and then 8.
    const std::size_t take = std::min(hash_length, out.size() - written);
    std::copy_n(block.bytes().begin(), take, out.begin() + static_cast<std::ptrdiff_t>(written));
    written += take;
  }
  return {};
}

}  // namespace zz::crypto
