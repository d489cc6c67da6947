/*
 * Encrypts plaintext with XChaCha20-Poly1305 into an envelope whose seven header fields, in
 * canonical JSON form, are the cipher's associated data, so changing any of them makes opening
 * fail. seal fills the header with a fresh id and a random nonce, then encrypts. open checks
 * version, context and expiry, rebuilds the header from the received fields and decrypts into a
 * buffer that wipes itself. header_fields is shared by that header and the JSON writer, which adds
 * the nonce and ciphertext.
 */
#include "crypto/encrypted_envelope.hpp"

#include <sodium.h>

#include "contracts/canonical_json.hpp"
#include "contracts/json_enum.hpp"
#include "crypto/random.hpp"
#include "envelope_checks.hpp"
#include "sodium_init.hpp"

namespace zz::crypto {

namespace json = zz::contracts::json;
using zz::contracts::CoreError;

namespace {

constexpr zz::contracts::EnumNames<1> algorithm_names{"xchacha20-poly1305"};
constexpr std::size_t nonce_length = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_length = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Pins the sizes the format relies on: open rejects any nonce that is not 24 bytes long, and a
// ciphertext is the plaintext plus a 16-byte tag.
static_assert(nonce_length == 24 && tag_length == 16);
// Guarantees key.data() points at exactly the number of key bytes the cipher reads.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == std::tuple_size_v<SymmetricKey>);

// The seven authenticated fields as an object.
json::ObjectBuilder header_fields(const EncryptedEnvelope& envelope, std::uint16_t format_version,
                                  json::Allocator& alloc) {
  json::ObjectBuilder builder(alloc);
  // Nonce and ciphertext are not among these fields: the nonce goes to the cipher on its own, and
  // the ciphertext carries the tag.
  builder.field("format_version", format_version)
      .field("envelope_id", envelope.envelope_id)
      .field("algorithm", envelope.algorithm)
      .field("key_id", envelope.key_id)
      .field("created_at", envelope.created_at)
      .nullable("expires_at", envelope.expires_at)
      .field("associated_data", envelope.associated_data);
  return builder;
}

const unsigned char* as_uchar(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::string_view aead_algorithm_name(AeadAlgorithm algorithm) {
  return zz::contracts::enum_name(algorithm, algorithm_names);
}

// Always writes the supported format version rather than envelope.format_version; the two agree
// because seal sets it and open rejects any other version before building the header.
std::expected<std::string, CoreError> authenticated_header(const EncryptedEnvelope& envelope) {
  json::Document scratch;
  const json::Value object = header_fields(envelope, encrypted_envelope_format_version, scratch.GetAllocator()).build();
  return zz::contracts::canonical_bytes(object);
}

std::expected<EncryptedEnvelope, CoreError> seal(std::span<const std::uint8_t> plaintext, const SymmetricKey& key,
                                                 const zz::contracts::KeyId& key_id,
                                                 const zz::contracts::Timestamp& created_at,
                                                 const std::optional<zz::contracts::Timestamp>& expires_at,
                                                 std::vector<std::string> associated_data) {
  detail::ensure_sodium();
  EncryptedEnvelope envelope{
      .format_version = encrypted_envelope_format_version,
      .envelope_id = zz::contracts::EnvelopeId::generate(),
      .algorithm = AeadAlgorithm::XChaCha20Poly1305,
      .key_id = key_id,
      .created_at = created_at,
      .expires_at = expires_at,
      .associated_data = std::move(associated_data),
      .nonce = std::vector<std::uint8_t>(nonce_length),
      .ciphertext = {},
  };
  // A new random nonce for each seal; at 24 bytes a nonce can be picked at random for one key
  // across many envelopes.
  random_bytes(envelope.nonce);
  // A header that cannot be put in canonical form fails here, before any encryption.
  const std::string header = ZZ_TRY(authenticated_header(envelope));
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    return std::unexpected(CoreError::encryption_failed());
  }
  // Room for the ciphertext and its tag: a 100-byte plaintext gives 116 bytes.
  envelope.ciphertext.resize(plaintext.size() + tag_length);
  unsigned long long written = 0;
  // The key is used where it stands; no copy of it is made here.
  const int result = crypto_aead_xchacha20poly1305_ietf_encrypt(
      envelope.ciphertext.data(), &written, plaintext.data(), plaintext.size(), as_uchar(header), header.size(),
      nullptr, envelope.nonce.data(), key.data());
  // Anything but a full-length output counts as failure, so no partial ciphertext is returned.
  if (result != 0 || written != envelope.ciphertext.size()) return std::unexpected(CoreError::encryption_failed());
  return envelope;
}

std::expected<SecretBytes, CoreError> open(const EncryptedEnvelope& envelope, const SymmetricKey& key,
                                           const zz::contracts::Timestamp& now,
                                           const std::vector<std::string>& expected_associated_data) {
  // Version, context and expiry are checked before any cryptography, so an expired envelope
  // reports its expiry even if its tag would not verify.
  ZZ_TRY(detail::check_version_and_context(envelope.format_version, encrypted_envelope_format_version,
                                           envelope.associated_data, expected_associated_data));
  ZZ_TRY(detail::check_not_expired(envelope.expires_at, now));
  // A nonce of any other length cannot be passed to the cipher, which reads exactly 24 bytes.
  if (envelope.nonce.size() != nonce_length) return std::unexpected(CoreError::decryption_failed());
  // Rebuilt from the received fields, so a changed id, key id, timestamp or context changes the
  // associated data and the tag check fails.
  const std::string header = ZZ_TRY(authenticated_header(envelope));
  // Also keeps the subtraction below from wrapping; a 16-byte ciphertext opens to an empty
  // plaintext.
  if (envelope.ciphertext.size() < tag_length) return std::unexpected(CoreError::decryption_failed());

  detail::ensure_sodium();
  // For example, 116 ciphertext bytes give a 100-byte plaintext buffer.
  SecretBytes plaintext(envelope.ciphertext.size() - tag_length);
  unsigned long long written = 0;
  const int result = crypto_aead_xchacha20poly1305_ietf_decrypt(
      plaintext.bytes().data(), &written, nullptr, envelope.ciphertext.data(), envelope.ciphertext.size(),
      as_uchar(header), header.size(), envelope.nonce.data(), key.data());
  // On a tag mismatch nothing was written, and the buffer wipes itself anyway.
  if (result != 0 || written != plaintext.size()) return std::unexpected(CoreError::decryption_failed());
  return plaintext;
}

}  // namespace zz::crypto

namespace zz::contracts::json {

Read<zz::crypto::AeadAlgorithm> Codec<zz::crypto::AeadAlgorithm>::read(const Value& v) {
  return read_enum<zz::crypto::AeadAlgorithm>(v, zz::crypto::algorithm_names);
}

Value Codec<zz::crypto::AeadAlgorithm>::write(zz::crypto::AeadAlgorithm algorithm, Allocator& alloc) {
  return write_enum(algorithm, zz::crypto::algorithm_names, alloc);
}

Read<zz::crypto::EncryptedEnvelope> Codec<zz::crypto::EncryptedEnvelope>::read(const Value& v) {
  // Reading checks only the shape of each field; the version, nonce length and ciphertext length
  // are judged later by open.
  const ObjectReader reader = ZZ_TRY(ObjectReader::open(v, "struct EncryptedEnvelope",
                                                        {"format_version", "envelope_id", "algorithm", "key_id",
                                                         "created_at", "expires_at", "associated_data", "nonce",
                                                         "ciphertext"}));
  auto format_version = ZZ_TRY(reader.required<std::uint16_t>("format_version"));
  auto envelope_id = ZZ_TRY(reader.required<EnvelopeId>("envelope_id"));
  auto algorithm = ZZ_TRY(reader.required<zz::crypto::AeadAlgorithm>("algorithm"));
  auto key_id = ZZ_TRY(reader.required<KeyId>("key_id"));
  auto created_at = ZZ_TRY(reader.required<Timestamp>("created_at"));
  auto expires_at = ZZ_TRY(reader.optional<Timestamp>("expires_at"));
  auto associated_data = ZZ_TRY(reader.required<std::vector<std::string>>("associated_data"));
  auto nonce = ZZ_TRY(reader.required<std::vector<std::uint8_t>>("nonce"));
  auto ciphertext = ZZ_TRY(reader.required<std::vector<std::uint8_t>>("ciphertext"));
  return zz::crypto::EncryptedEnvelope{
      .format_version = format_version,
      .envelope_id = envelope_id,
      .algorithm = algorithm,
      .key_id = key_id,
      .created_at = created_at,
      .expires_at = expires_at,
      .associated_data = std::move(associated_data),
      .nonce = std::move(nonce),
      .ciphertext = std::move(ciphertext),
  };
}

Value Codec<zz::crypto::EncryptedEnvelope>::write(const zz::crypto::EncryptedEnvelope& envelope,
                                                      Allocator& alloc) {
  // Writes the envelope's own format_version, so an envelope that was read in is written back as
  // received, unlike the authenticated header.
  return zz::crypto::header_fields(envelope, envelope.format_version, alloc)
      .field("nonce", envelope.nonce)
      .field("ciphertext", envelope.ciphertext)
      .build();
}

}  // namespace zz::contracts::json
