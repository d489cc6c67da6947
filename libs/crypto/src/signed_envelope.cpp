/*
 * Signs and verifies envelopes whose signature covers the canonical JSON of eight fields: format
 * version, id, key id, creation and expiry times, associated data, payload and previous hash.
 * signed_fields builds that object and signed_content renders it canonically. sign_envelope fills
 * a new envelope and signs those bytes. verify checks version and context, rebuilds the same bytes
 * and checks the signature, and checks expiry last. The JSON codec reads nine members, the eight
 * plus the signature, and writes them through the same builder.
 */
#include "crypto/signed_envelope.hpp"

#include "contracts/canonical_json.hpp"
#include "envelope_checks.hpp"

namespace zz::crypto {

namespace json = zz::contracts::json;
using zz::contracts::CoreError;

namespace {

// The eight signed fields as an object.
json::ObjectBuilder signed_fields(const RawSignedEnvelope& envelope, std::uint16_t format_version,
                                  json::Allocator& alloc) {
  // The builder allocates in the caller's allocator, so the returned object lives as long as that
  // allocator's document.
  json::ObjectBuilder builder(alloc);
  builder.field("format_version", format_version)
      .field("envelope_id", envelope.envelope_id)
      .field("key_id", envelope.key_id)
      .field("created_at", envelope.created_at)
      .nullable("expires_at", envelope.expires_at)
      .field("associated_data", envelope.associated_data)
      .raw("payload", json::Value(envelope.payload.value(), alloc))
      .nullable("previous_hash", envelope.previous_hash);
  return builder;
}

}  // namespace

// RapidJSON's deep copy shares constant strings (StringRef) instead of copying
// them; the JSON layer only ever makes those from literals, which outlive
// every copy.
std::expected<std::string, CoreError> signed_content(const RawSignedEnvelope& envelope) {
  // The scratch document exists only for its allocator; the object built in it is dropped once
  // canonical_bytes has produced the string.
  json::Document scratch;
  // Uses the current format version rather than the envelope's own field; verify has already
  // refused any other version before reaching here, and sign_envelope sets the same constant.
  const json::Value object = signed_fields(envelope, signed_envelope_format_version, scratch.GetAllocator()).build();
  return zz::contracts::canonical_bytes(object);
}

namespace {

std::expected<RawSignedEnvelope, CoreError> sign_envelope(OwnedJson payload, const SigningKey& key,
                                                          const zz::contracts::KeyId& key_id,
                                                          const zz::contracts::Timestamp& created_at,
                                                          std::optional<zz::contracts::Timestamp> expires_at,
                                                          std::vector<std::string> associated_data) {
  // A fresh envelope id on each call, so two signings of the same payload differ. previous_hash
  // stays empty, and signature is filled in only after the signed content is fixed.
  RawSignedEnvelope envelope{
      .format_version = signed_envelope_format_version,
      .envelope_id = zz::contracts::EnvelopeId::generate(),
      .key_id = key_id,
      .created_at = created_at,
      .expires_at = expires_at,
      .associated_data = std::move(associated_data),
      .payload = std::move(payload),
      .previous_hash = std::nullopt,
      .signature = {},
  };
  // The signature covers the canonical bytes, so changing any of the eight fields afterwards
  // changes the message and fails verification.
  const std::string message = ZZ_TRY(signed_content(envelope));
  // SigningKey::sign aborts the process if libsodium fails, so no envelope leaves here without a
  // signature.
  envelope.signature = key.sign(message);
  return envelope;
}

}  // namespace

std::expected<RawSignedEnvelope, CoreError> sign_raw(OwnedJson payload, const SigningKey& key,
                                                     const zz::contracts::KeyId& key_id,
                                                     const zz::contracts::Timestamp& created_at,
                                                     std::vector<std::string> associated_data) {
  // No expiry is given, so expires_at stays empty.
  return sign_envelope(std::move(payload), key, key_id, created_at, std::nullopt, std::move(associated_data));
}

std::expected<RawSignedEnvelope, CoreError> sign_raw_until(OwnedJson payload, const SigningKey& key,
                                                           const zz::contracts::KeyId& key_id,
                                                           const zz::contracts::Timestamp& created_at,
                                                           const zz::contracts::Timestamp& expires_at,
                                                           std::vector<std::string> associated_data) {
  // The expiry is one of the signed fields, so it cannot be extended without breaking the
  // signature.
  return sign_envelope(std::move(payload), key, key_id, created_at, expires_at, std::move(associated_data));
}

std::expected<void, CoreError> verify(const RawSignedEnvelope& envelope, const VerifyingKey& key,
                                      const zz::contracts::Timestamp& now,
                                      const std::vector<std::string>& expected_associated_data) {
  // Version and associated data are checked before any canonical bytes are built. A context
  // mismatch is reported as a validation error, even when the signature would also fail.
  ZZ_TRY(detail::check_version_and_context(envelope.format_version, signed_envelope_format_version,
                                           envelope.associated_data, expected_associated_data));
  const std::string message = ZZ_TRY(signed_content(envelope));
  // The message is rebuilt from the envelope exactly as it was signed, so any change to a signed
  // field shows up here as a signature error.
  ZZ_TRY(key.verify_bytes(message, envelope.signature));
  // Expiry only after the signature: a forged envelope reports the forgery.
  return detail::check_not_expired(envelope.expires_at, now);
}

}  // namespace zz::crypto

namespace zz::contracts::json {

Read<zz::crypto::RawSignedEnvelope> Codec<zz::crypto::RawSignedEnvelope>::read(const Value& v) {
  // Opens the value as an object with these nine members named as allowed.
  const ObjectReader reader = ZZ_TRY(ObjectReader::open(v, "struct SignedEnvelope",
                                                        {"format_version", "envelope_id", "key_id", "created_at",
                                                         "expires_at", "associated_data", "payload",
                                                         "previous_hash", "signature"}));
  auto format_version = ZZ_TRY(reader.required<std::uint16_t>("format_version"));
  auto envelope_id = ZZ_TRY(reader.required<EnvelopeId>("envelope_id"));
  auto key_id = ZZ_TRY(reader.required<KeyId>("key_id"));
  auto created_at = ZZ_TRY(reader.required<Timestamp>("created_at"));
  // expires_at and previous_hash are read through optional, unlike the other fields, which are
  // required.
  auto expires_at = ZZ_TRY(reader.optional<Timestamp>("expires_at"));
  auto associated_data = ZZ_TRY(reader.required<std::vector<std::string>>("associated_data"));
  // The payload is taken as any JSON value without decoding it; only its presence is checked.
  const Value* payload = reader.find("payload");
  if (payload == nullptr) return std::unexpected(missing_field("payload"));
  auto previous_hash = ZZ_TRY(reader.optional<ContentHash>("previous_hash"));
  auto signature = ZZ_TRY(reader.required<zz::crypto::Signature>("signature"));
  return zz::crypto::RawSignedEnvelope{
      .format_version = format_version,
      .envelope_id = envelope_id,
      .key_id = key_id,
      .created_at = created_at,
      .expires_at = expires_at,
      .associated_data = std::move(associated_data),
      .payload = zz::crypto::OwnedJson(*payload),
      .previous_hash = previous_hash,
      .signature = signature,
  };
}

Value Codec<zz::crypto::RawSignedEnvelope>::write(const zz::crypto::RawSignedEnvelope& envelope,
                                                      Allocator& alloc) {
  // Writes the envelope's own format_version, not the current one, so an envelope that has been
  // read is written back with the version it had, followed by its signature.
  return zz::crypto::signed_fields(envelope, envelope.format_version, alloc)
      .field("signature", envelope.signature)
      .build();
}

}  // namespace zz::contracts::json
