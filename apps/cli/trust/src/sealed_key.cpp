#include "trust/sealed_key.hpp"

#include <algorithm>

#include "contracts/hex.hpp"
#include "contracts/ids.hpp"
#include "contracts/json_record.hpp"
#include "contracts/utf8.hpp"
#include "crypto/envelope_purpose.hpp"
#include "crypto/hkdf.hpp"
#include "crypto/random.hpp"

namespace zz::trust {

namespace tc = zz::contracts;
using zz::crypto::EncryptedEnvelope;
using zz::crypto::SecretArray;
using zz::crypto::SigningKey;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}


}  // namespace

const std::vector<std::string>& signing_key_associated_data() {
  static const std::vector<std::string> context =
      zz::crypto::envelope_associated_data(zz::crypto::EnvelopePurpose::PolicySigningKey);
  return context;
}

SealedKeyError SealedKeyError::key_derivation(std::string reason) {
  return SealedKeyError("passphrase key derivation failed: " + reason);
}
SealedKeyError SealedKeyError::wrap_key_derivation() {
  return SealedKeyError("signing-key wrap key derivation failed");
}
SealedKeyError SealedKeyError::sealing(const tc::CoreError& error) { return SealedKeyError(error.text()); }
SealedKeyError SealedKeyError::could_not_unlock() {
  return SealedKeyError(
      "could not unlock the ruleset-signing key \u2014 wrong passphrase, or a corrupted/tampered key file");
}
SealedKeyError SealedKeyError::corrupt_key_material() { return SealedKeyError("corrupt signing key material"); }
SealedKeyError SealedKeyError::invalid_hex_length(std::size_t length) {
  return SealedKeyError("invalid hex length: " + std::to_string(length));
}
SealedKeyError SealedKeyError::invalid_hex() { return SealedKeyError("invalid hex"); }

std::expected<void, SealedKeyError> derive_wrap_key(std::string_view passphrase, std::span<const std::uint8_t> salt,
                                                    SecretArray<32>& wrap_key) {
  SecretArray<32> stretched;
  auto stretch = zz::crypto::argon2id(bytes_of(passphrase), salt, signing_key_kdf_params, stretched.bytes());
  if (!stretch) return std::unexpected(SealedKeyError::key_derivation(stretch.error().text()));
  // The key file format fixes an empty HKDF salt.
  auto expand = zz::crypto::hkdf_sha256({}, stretched.bytes(), bytes_of(signing_key_wrap_info), wrap_key.bytes());
  if (!expand) return std::unexpected(SealedKeyError::wrap_key_derivation());
  return {};
}

std::expected<EncryptedEnvelope, SealedKeyError> seal_signing_key(const SigningKey& key, std::string_view passphrase,
                                                                  std::span<const std::uint8_t> salt,
                                                                  const tc::Timestamp& now) {
  SecretArray<32> wrap_key;
  ZZ_TRY(derive_wrap_key(passphrase, salt, wrap_key));
  auto sealed = zz::crypto::seal(key.to_bytes(), wrap_key.bytes(), tc::KeyId::generate(), now, std::nullopt,
                                     signing_key_associated_data());
  if (!sealed) return std::unexpected(SealedKeyError::sealing(sealed.error()));
  return std::move(*sealed);
}

std::expected<SigningKey, SealedKeyError> open_signing_key(const EncryptedEnvelope& sealed,
                                                           std::string_view passphrase,
                                                           std::span<const std::uint8_t> salt,
                                                           const tc::Timestamp& now) {
  SecretArray<32> wrap_key;
  ZZ_TRY(derive_wrap_key(passphrase, salt, wrap_key));
  // The envelope's own reason would tell an attacker which guess got how far.
  auto plaintext = zz::crypto::open(sealed, wrap_key.bytes(), now, signing_key_associated_data());
  if (!plaintext) return std::unexpected(SealedKeyError::could_not_unlock());
  SecretArray<32> seed;
  if (plaintext->size() != seed.bytes().size()) return std::unexpected(SealedKeyError::corrupt_key_material());
  std::ranges::copy(plaintext->bytes(), seed.bytes().begin());
  return SigningKey::from_bytes(seed.bytes());
}

std::expected<std::vector<std::uint8_t>, SealedKeyError> decode_salt(std::string_view kdf_salt_hex) {
  const std::string_view text = zz::contracts::trim_white_space(kdf_salt_hex);
  if (text.size() % 2 != 0) return std::unexpected(SealedKeyError::invalid_hex_length(text.size()));
  std::vector<std::uint8_t> salt(text.size() / 2);
  if (tc::decode_hex_pairs(text, salt).has_value()) return std::unexpected(SealedKeyError::invalid_hex());
  return salt;
}

std::expected<SealedSigningKey, SealedKeyError> make_sealed_signing_key(const SigningKey& key,
                                                                        std::string_view passphrase,
                                                                        const tc::Timestamp& now) {
  std::array<std::uint8_t, signing_key_salt_length> salt{};
  zz::crypto::random_bytes(salt);
  auto sealed = ZZ_TRY(seal_signing_key(key, passphrase, salt, now));
  return SealedSigningKey{.kdf_salt_hex = tc::to_hex(salt.data(), salt.size()), .sealed = std::move(sealed)};
}

std::expected<SigningKey, SealedKeyError> unlock_sealed_signing_key(const SealedSigningKey& file,
                                                                    std::string_view passphrase,
                                                                    const tc::Timestamp& now) {
  const std::vector<std::uint8_t> salt = ZZ_TRY(decode_salt(file.kdf_salt_hex));
  return open_signing_key(file.sealed, passphrase, salt, now);
}

std::string sealed_signing_key_text(const SealedSigningKey& file) {
  tc::json::Document doc;
  return tc::json::write_pretty(tc::json::write(file, doc.GetAllocator()));
}

tc::json::Read<SealedSigningKey> read_sealed_signing_key(std::string_view text) {
  const tc::json::Document doc = ZZ_TRY(tc::json::parse(text));
  return tc::json::read<SealedSigningKey>(doc);
}

}  // namespace zz::trust

namespace zz::contracts::json {

namespace {

using zz::trust::SealedSigningKey;

constexpr auto sealed_key_fields = record_fields<SealedSigningKey>(
    "struct SealedSigningKey", "SealedSigningKey", required("kdf_salt_hex", &SealedSigningKey::kdf_salt_hex),
    required("sealed", &SealedSigningKey::sealed));

}  // namespace

Read<SealedSigningKey> Codec<SealedSigningKey>::read(const Value& v) { return read_record(v, sealed_key_fields); }

Value Codec<SealedSigningKey>::write(const SealedSigningKey& file, Allocator& alloc) {
  return write_record(file, sealed_key_fields, alloc);
}

}  // namespace zz::contracts::json
