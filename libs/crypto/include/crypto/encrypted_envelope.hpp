#pragma once
// Encrypted envelopes: a secret byte string under XChaCha20-Poly1305, with
// the metadata the encryption authenticates (version, identifiers, times,
// algorithm and the associated data that binds it to a context).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/core_error.hpp"
#include "contracts/ids.hpp"
#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "crypto/secret.hpp"

namespace zz::crypto {

// The only envelope format version this build seals or opens.
inline constexpr std::uint16_t encrypted_envelope_format_version = 1;

// AEAD algorithms an envelope may name; JSON name "xchacha20-poly1305".
enum class AeadAlgorithm : std::uint8_t {
  XChaCha20Poly1305,
};

// The JSON name of `algorithm`.
[[nodiscard]] std::string_view aead_algorithm_name(AeadAlgorithm algorithm);

// A 32-byte symmetric key.
using SymmetricKey = std::array<std::uint8_t, 32>;

// Fields in the order of the JSON form.
struct EncryptedEnvelope {
  std::uint16_t format_version = encrypted_envelope_format_version;
  zz::contracts::EnvelopeId envelope_id;
  AeadAlgorithm algorithm = AeadAlgorithm::XChaCha20Poly1305;
  // The key as the sealer names it.
  zz::contracts::KeyId key_id;
  zz::contracts::Timestamp created_at;
  // End of validity; none means no expiry.
  std::optional<zz::contracts::Timestamp> expires_at;
  // The context the envelope is bound to; order matters.
  std::vector<std::string> associated_data;
  // 24 bytes when sealed here; kept as read so a wrong length is refused by
  // open, not by the reader.
  std::vector<std::uint8_t> nonce;
  // The encrypted bytes followed by the 16-byte Poly1305 tag.
  std::vector<std::uint8_t> ciphertext;

  friend bool operator==(const EncryptedEnvelope&, const EncryptedEnvelope&) = default;
};

// The AEAD associated data: canonical bytes of the seven fields format_version
// (always 1) through associated_data, absent expiry as null. Fails only with
// the canonical-serialization core error.
[[nodiscard]] std::expected<std::string, zz::contracts::CoreError> authenticated_header(
    const EncryptedEnvelope& envelope);

// Encrypts `plaintext` under `key` into a new envelope: format version 1, a
// fresh random envelope id and 24-byte nonce, the given key id, times and
// associated data. Failures: the canonical-serialization core error, or
// "encryption failed".
[[nodiscard]] std::expected<EncryptedEnvelope, zz::contracts::CoreError> seal(
    std::span<const std::uint8_t> plaintext, const SymmetricKey& key, const zz::contracts::KeyId& key_id,
    const zz::contracts::Timestamp& created_at, const std::optional<zz::contracts::Timestamp>& expires_at,
    std::vector<std::string> associated_data);

// Decrypts `envelope` under `key`. Checks, in this order, the first failure
// deciding:
//  1. format version 1, else "unsupported contract version: {v} (supported 1..=1)";
//  2. associated data equal to `expected_associated_data`, else the validation
//     core error "envelope associated data does not match the expected context";
//  3. not expired: expires_at strictly before `now` fails with
//     "envelope expired at {expires_at}" (before any decryption);
//  4. a nonce of exactly 24 bytes, else "decryption failed";
//  5. the authenticated header (canonical-serialization error);
//  6. the tag over header, nonce and ciphertext, else "decryption failed"
//     (wrong key, any tampering, a ciphertext shorter than the tag).
// No partial plaintext is ever returned; the result wipes itself when dropped.
[[nodiscard]] std::expected<SecretBytes, zz::contracts::CoreError> open(
    const EncryptedEnvelope& envelope, const SymmetricKey& key, const zz::contracts::Timestamp& now,
    const std::vector<std::string>& expected_associated_data);

}  // namespace zz::crypto

namespace zz::contracts::json {

// A JSON string "xchacha20-poly1305"; any other spelling is refused.
template <>
struct Codec<zz::crypto::AeadAlgorithm> {
  static Read<zz::crypto::AeadAlgorithm> read(const Value& v);
  static Value write(zz::crypto::AeadAlgorithm algorithm, Allocator& alloc);
};

// Object with format_version, envelope_id, algorithm, key_id, created_at,
// expires_at, associated_data, nonce, ciphertext in this order; byte strings
// as arrays of numbers 0 to 255. expires_at is written as null when unset and
// read as null when absent; every other field is required, no field may
// repeat, unknown fields are ignored.
template <>
struct Codec<zz::crypto::EncryptedEnvelope> {
  static Read<zz::crypto::EncryptedEnvelope> read(const Value& v);
  static Value write(const zz::crypto::EncryptedEnvelope& envelope, Allocator& alloc);
};

}  // namespace zz::contracts::json
