#pragma once
// Signed envelopes: a payload and its metadata under one Ed25519 signature,
// bound to a context by associated data.
//
// The signature covers the canonical bytes of the payload as it stands in the
// document, never a re-serialisation of a typed record. An envelope therefore
// keeps its payload as the JSON value it was signed or received as
// (RawSignedEnvelope); the typed payload is read out of that value. The safe
// order for a received document is: read a RawSignedEnvelope, verify it, then
// take the typed payload with SignedEnvelope<T>::from_raw.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contracts/content_hash.hpp"
#include "contracts/core_error.hpp"
#include "contracts/ids.hpp"
#include "contracts/json.hpp"
#include "contracts/owned_json.hpp"
#include "contracts/timestamp.hpp"
#include "crypto/keys.hpp"

namespace zz::crypto {

// The only envelope format version this build signs or verifies.
inline constexpr std::uint16_t signed_envelope_format_version = 1;

using zz::contracts::json::OwnedJson;

// A signed envelope whose payload is kept as untyped JSON. Fields in the order
// of the JSON form.
struct RawSignedEnvelope {
  std::uint16_t format_version = signed_envelope_format_version;
  zz::contracts::EnvelopeId envelope_id;
  // The signing key as the signer names it; not part of the cryptographic check.
  zz::contracts::KeyId key_id;
  zz::contracts::Timestamp created_at;
  // End of validity; none means no expiry.
  std::optional<zz::contracts::Timestamp> expires_at;
  // The context the envelope is bound to; order matters.
  std::vector<std::string> associated_data;
  OwnedJson payload;
  // Hash of a preceding document when the envelope is part of a chain.
  std::optional<zz::contracts::ContentHash> previous_hash;
  Signature signature;
};

// The signed message: canonical bytes of the eight fields other than the
// signature (absent expiry and previous hash as null). Fails only with the
// canonical-serialization core error.
[[nodiscard]] std::expected<std::string, zz::contracts::CoreError> signed_content(
    const RawSignedEnvelope& envelope);

// Signs `payload` into a new envelope: format version 1, a fresh random
// envelope id, no expiry, no previous hash. Fails only when the payload cannot
// be put in canonical form.
[[nodiscard]] std::expected<RawSignedEnvelope, zz::contracts::CoreError> sign_raw(
    OwnedJson payload, const SigningKey& key, const zz::contracts::KeyId& key_id,
    const zz::contracts::Timestamp& created_at, std::vector<std::string> associated_data);

// The same with an end of validity: `expires_at` is signed with the rest, and
// verify refuses the envelope once it has passed.
[[nodiscard]] std::expected<RawSignedEnvelope, zz::contracts::CoreError> sign_raw_until(
    OwnedJson payload, const SigningKey& key, const zz::contracts::KeyId& key_id,
    const zz::contracts::Timestamp& created_at, const zz::contracts::Timestamp& expires_at,
    std::vector<std::string> associated_data);

// Checks, in this order, the first failure deciding:
//  1. format version 1, else "unsupported contract version: {v} (supported 1..=1)";
//  2. associated data equal to `expected_associated_data` (same length, same
//     bytes at each position), else the validation core error
//     "envelope associated data does not match the expected context";
//  3. the signed content's canonical bytes (canonical-serialization error);
//  4. the Ed25519 signature under `key`, else "signature verification failed";
//  5. not expired: an envelope whose expires_at lies strictly before `now`
//     fails with "envelope expired at {expires_at}"; at the instant itself it
//     still holds.
// created_at is not compared with now, and key_id is not consulted.
[[nodiscard]] std::expected<void, zz::contracts::CoreError> verify(
    const RawSignedEnvelope& envelope, const VerifyingKey& key, const zz::contracts::Timestamp& now,
    const std::vector<std::string>& expected_associated_data);

// A signed envelope together with its payload read as T. The raw envelope
// stays the authority: verification and writing use the payload as received.
template <class T>
class SignedEnvelope {
 public:
  // Reads the typed payload out of a raw envelope. Reading does not verify;
  // run verify() on the raw envelope before trusting the result.
  [[nodiscard]] static zz::contracts::json::Read<SignedEnvelope> from_raw(RawSignedEnvelope raw) {
    auto payload = zz::contracts::json::read<T>(raw.payload.value());
    if (!payload) return std::unexpected(std::move(payload).error());
    return SignedEnvelope(std::move(raw), std::move(*payload));
  }

  [[nodiscard]] const RawSignedEnvelope& raw() const { return raw_; }
  [[nodiscard]] const T& payload() const { return payload_; }

 private:
  template <class U>
  friend std::expected<SignedEnvelope<U>, zz::contracts::CoreError> sign(
      U payload, const SigningKey& key, const zz::contracts::KeyId& key_id,
      const zz::contracts::Timestamp& created_at, std::vector<std::string> associated_data);

  SignedEnvelope(RawSignedEnvelope raw, T payload) : raw_(std::move(raw)), payload_(std::move(payload)) {}

  RawSignedEnvelope raw_;
  T payload_;
};

// Signs a typed payload through its JSON form (see sign_raw).
template <class T>
[[nodiscard]] std::expected<SignedEnvelope<T>, zz::contracts::CoreError> sign(
    T payload, const SigningKey& key, const zz::contracts::KeyId& key_id,
    const zz::contracts::Timestamp& created_at, std::vector<std::string> associated_data) {
  OwnedJson json;
  json.value() = zz::contracts::json::write(payload, json.allocator());
  auto raw = ZZ_TRY(sign_raw(std::move(json), key, key_id, created_at, std::move(associated_data)));
  return SignedEnvelope<T>(std::move(raw), std::move(payload));
}

// Verifies the envelope as received (see verify of RawSignedEnvelope).
template <class T>
[[nodiscard]] std::expected<void, zz::contracts::CoreError> verify(
    const SignedEnvelope<T>& envelope, const VerifyingKey& key, const zz::contracts::Timestamp& now,
    const std::vector<std::string>& expected_associated_data) {
  return verify(envelope.raw(), key, now, expected_associated_data);
}

}  // namespace zz::crypto

namespace zz::contracts::json {

// Object with format_version, envelope_id, key_id, created_at, expires_at,
// associated_data, payload, previous_hash, signature in this order; expires_at
// and previous_hash are written as null when unset and read as null when
// absent. Every other field is required, no field may repeat, unknown fields
// are ignored. The payload is kept as it stands.
template <>
struct Codec<zz::crypto::RawSignedEnvelope> {
  static Read<zz::crypto::RawSignedEnvelope> read(const Value& v);
  static Value write(const zz::crypto::RawSignedEnvelope& envelope, Allocator& alloc);
};

// The raw envelope's form with the payload also read as T. Useful where a
// malformed payload must be refused before any key is tried; the signature
// still covers the payload exactly as received.
template <class T>
struct Codec<zz::crypto::SignedEnvelope<T>> {
  static Read<zz::crypto::SignedEnvelope<T>> read(const Value& v) {
    auto raw = ZZ_TRY(Codec<zz::crypto::RawSignedEnvelope>::read(v));
    return zz::crypto::SignedEnvelope<T>::from_raw(std::move(raw));
  }
  static Value write(const zz::crypto::SignedEnvelope<T>& envelope, Allocator& alloc) {
    return Codec<zz::crypto::RawSignedEnvelope>::write(envelope.raw(), alloc);
  }
};

}  // namespace zz::contracts::json
