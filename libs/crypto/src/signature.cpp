/*
 * Converts an Ed25519 signature to and from 128-character hex text. The JSON codec uses that
 * conversion, so a signature travels in JSON as a hex string and gets the same validation as text
 * input.
 */
#include <string>

#include "contracts/hex.hpp"
#include "contracts/quote.hpp"
#include "crypto/keys.hpp"

namespace zz::crypto {

using zz::contracts::CoreError;

std::string Signature::to_hex() const { return zz::contracts::to_hex(bytes.data(), bytes.size()); }

std::expected<Signature, CoreError> Signature::from_hex(std::string_view text) {
  // 64 signature bytes at two hex characters each; checking the length first means decoding only
  // ever sees exactly 128 characters.
  if (text.size() != 128) {
    return std::unexpected(
        CoreError::validation("ed25519 signature must be 128 hex characters, got " + std::to_string(text.size())));
  }
  Signature signature;
  if (const auto fault = zz::contracts::decode_hex_pairs(text, signature.bytes)) {
    // Non-ASCII input gets its own message instead of quoting the offending pair, which might not
    // print as text.
    if (fault->kind == zz::contracts::HexFault::Kind::NotAscii) {
      return std::unexpected(CoreError::validation("signature is not ASCII"));
    }
    return std::unexpected(
        CoreError::validation("invalid hex in signature: " + zz::contracts::quoted_form(fault->pair)));
  }
  return signature;
}

}  // namespace zz::crypto

namespace zz::contracts::json {

Read<zz::crypto::Signature> Codec<zz::crypto::Signature>::read(const Value& v) {
  const std::string text = ZZ_TRY(Codec<std::string>::read(v));
  auto signature = zz::crypto::Signature::from_hex(text);
  // A length or hex problem becomes a JSON error carrying the same validation error.
  if (!signature) return std::unexpected(JsonError(signature.error()));
  return *signature;
}

Value Codec<zz::crypto::Signature>::write(const zz::crypto::Signature& s, Allocator& alloc) {
  return string_value(s.to_hex(), alloc);
}

}  // namespace zz::contracts::json
