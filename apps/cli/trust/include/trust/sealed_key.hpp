#pragma once
// The ruleset-signing key at rest: its 32-byte seed sealed in an encrypted
// envelope under a wrap key derived from the operator's passphrase
// (Argon2id, then HKDF-SHA-256), with the Argon2id salt beside it. These
// functions make and read the key file's contents; writing the file is the
// command's business.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "crypto/argon2id.hpp"
#include "crypto/encrypted_envelope.hpp"
#include "crypto/keys.hpp"
#include "crypto/secret.hpp"

namespace zz::trust {

// Argon2id cost of the passphrase stretch: 19456 KiB, 2 passes, 1 lane.
inline constexpr zz::crypto::Argon2idParams signing_key_kdf_params{
    .memory_kib = 19 * 1024, .iterations = 2, .lanes = 1};
// HKDF info binding the wrap key to its single use.
inline constexpr std::string_view signing_key_wrap_info = "vellari/policy-signing-key-wrap/v1";
// Length of the salt that key generation draws.
inline constexpr std::size_t signing_key_salt_length = 16;

// The context a sealed signing key is bound to: "product:vellari",
// "purpose:policy-signing-key".
[[nodiscard]] const std::vector<std::string>& signing_key_associated_data();

// Why a sealed signing key could not be made or opened.
class SealedKeyError {
 public:
  // "passphrase key derivation failed: {reason}", e.g. "salt is too short"
  static SealedKeyError key_derivation(std::string reason);
  // "signing-key wrap key derivation failed"
  static SealedKeyError wrap_key_derivation();
  // Sealing failed; shows the core error's own text ("encryption failed").
  static SealedKeyError sealing(const zz::contracts::CoreError& error);
  // "could not unlock the ruleset-signing key — wrong passphrase, or a
  // corrupted/tampered key file", whatever the envelope's own reason was.
  static SealedKeyError could_not_unlock();
  // "corrupt signing key material"
  static SealedKeyError corrupt_key_material();
  // "invalid hex length: {length}"
  static SealedKeyError invalid_hex_length(std::size_t length);
  // "invalid hex"
  static SealedKeyError invalid_hex();

  // The exact message; the command prefixes it with the key file's path.
  [[nodiscard]] const std::string& text() const { return text_; }

  friend bool operator==(const SealedKeyError&, const SealedKeyError&) = default;

 private:
  explicit SealedKeyError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The key file's contents; both members are required when read.
struct SealedSigningKey {
  // The Argon2id salt as lower-case hex (32 digits for a generated key).
  std::string kdf_salt_hex;
  // The encrypted 32-byte seed.
  zz::crypto::EncryptedEnvelope sealed;
};

// The 32-byte wrap key for `passphrase` (its bytes exactly as given, empty
// allowed) and `salt`, written into `wrap_key`. The Argon2id output is wiped
// whatever happens; on failure `wrap_key` is left zero.
[[nodiscard]] std::expected<void, SealedKeyError> derive_wrap_key(std::string_view passphrase,
                                                                  std::span<const std::uint8_t> salt,
                                                                  zz::crypto::SecretArray<32>& wrap_key);

// Seals the key's seed under the passphrase and salt: a fresh key id,
// created at `now`, no expiry, the signing-key context.
[[nodiscard]] std::expected<zz::crypto::EncryptedEnvelope, SealedKeyError> seal_signing_key(
    const zz::crypto::SigningKey& key, std::string_view passphrase, std::span<const std::uint8_t> salt,
    const zz::contracts::Timestamp& now);

// Opens a sealed seed. A derivation failure reports its own message; every
// failure of the envelope itself (wrong passphrase, other salt, tampering,
// other context, version, expiry) is could_not_unlock(); a plaintext that is
// not 32 bytes is corrupt_key_material(). Every intermediate secret is wiped.
[[nodiscard]] std::expected<zz::crypto::SigningKey, SealedKeyError> open_signing_key(
    const zz::crypto::EncryptedEnvelope& sealed, std::string_view passphrase,
    std::span<const std::uint8_t> salt, const zz::contracts::Timestamp& now);

// The salt bytes of a kdf_salt_hex text: white space trimmed from both ends,
// then pairs of hex digits in either case. Failures: "invalid hex length: {n}"
// for an odd byte length, "invalid hex" for any pair that is not two hex
// digits. Any even length passes here; Argon2 refuses salts that are too short.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, SealedKeyError> decode_salt(std::string_view kdf_salt_hex);

// A new key file for `key`: draws a 16-byte salt and seals the seed under it.
[[nodiscard]] std::expected<SealedSigningKey, SealedKeyError> make_sealed_signing_key(
    const zz::crypto::SigningKey& key, std::string_view passphrase, const zz::contracts::Timestamp& now);

// Decodes the file's salt and opens its seed (see decode_salt, open_signing_key).
[[nodiscard]] std::expected<zz::crypto::SigningKey, SealedKeyError> unlock_sealed_signing_key(
    const SealedSigningKey& file, std::string_view passphrase, const zz::contracts::Timestamp& now);

// The file text: pretty JSON with two-space indentation, no final line break.
[[nodiscard]] std::string sealed_signing_key_text(const SealedSigningKey& file);

// Parses and reads a key file's text; the error is the JSON reader's message.
[[nodiscard]] zz::contracts::json::Read<SealedSigningKey> read_sealed_signing_key(std::string_view text);

}  // namespace zz::trust

namespace zz::contracts::json {

// Object with kdf_salt_hex, sealed in that order; both required, unknown
// members ignored, a repeated member refused.
template <>
struct Codec<zz::trust::SealedSigningKey> {
  static Read<zz::trust::SealedSigningKey> read(const Value& v);
  static Value write(const zz::trust::SealedSigningKey& file, Allocator& alloc);
};

}  // namespace zz::contracts::json
