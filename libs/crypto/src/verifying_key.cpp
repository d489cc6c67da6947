#include <sodium.h>

#include "contracts/content_hash.hpp"
#include "contracts/hex.hpp"
#include "crypto/blake3.hpp"
#include "crypto/keys.hpp"
#include "sodium_init.hpp"

namespace zz::crypto {

using zz::contracts::CoreError;

std::expected<VerifyingKey, CoreError> VerifyingKey::from_bytes(const std::array<std::uint8_t, 32>& bytes) {
  detail::ensure_sodium();
  // A public key is accepted when its encoding decompresses to a curve point,
  // nothing more. crypto_core_ed25519_is_valid_point would also refuse
  // small-order points, points outside the prime-order subgroup and
  // non-canonical encodings, all of which decompress; refusing them here would
  // turn a key that is merely weak into a malformed one and break the promise
  // that any 32 bytes naming a point are a key. Point addition checks exactly
  // decompression, so adding the neutral element is used as the test. Weak keys
  // gain nothing from this: verify_bytes refuses every signature under a
  // small-order or non-canonical key.
  static constexpr std::array<std::uint8_t, crypto_core_ed25519_BYTES> neutral = {1};
  std::array<std::uint8_t, crypto_core_ed25519_BYTES> sum{};
  if (crypto_core_ed25519_add(sum.data(), bytes.data(), neutral.data()) != 0) {
    return std::unexpected(
        CoreError::validation("invalid ed25519 public key: signature error: Cannot decompress Edwards point"));
  }
  return VerifyingKey(bytes);
}

std::expected<VerifyingKey, KeyHexError> VerifyingKey::from_hex(std::string_view text) {
  std::array<std::uint8_t, 32> bytes{};
  if (text.size() != 2 * bytes.size()) return std::unexpected(KeyHexError::wrong_length(text.size()));
  if (zz::contracts::decode_hex_pairs(text, bytes)) return std::unexpected(KeyHexError::invalid_hex());
  auto key = from_bytes(bytes);
  if (!key) return std::unexpected(KeyHexError::not_a_curve_point(std::move(key).error()));
  return *key;
}

std::string KeyHexError::text() const {
  switch (kind()) {
    case Kind::WrongLength:
      return "expected a 64-character hex Ed25519 public key, got " + std::to_string(std::get<std::size_t>(reason_)) +
             " characters";
    case Kind::InvalidHex:
      return "invalid hex";
    case Kind::NotACurvePoint:
      return std::get<CoreError>(reason_).text();
  }
  return {};
}

std::string VerifyingKey::to_hex() const { return zz::contracts::to_hex(bytes_.data(), bytes_.size()); }

std::string VerifyingKey::fingerprint() const { return blake3_hash(std::span<const std::uint8_t>(bytes_)).to_hex(); }

std::expected<void, CoreError> VerifyingKey::verify_bytes(std::string_view message, const Signature& signature) const {
  detail::ensure_sodium();
  const int result = crypto_sign_verify_detached(
      signature.bytes.data(), reinterpret_cast<const unsigned char*>(message.data()), message.size(), bytes_.data());
  if (result != 0) return std::unexpected(CoreError::signature_verification());
  return {};
}

}  // namespace zz::crypto
