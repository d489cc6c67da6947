#include <string>

#include "contracts/hex.hpp"
#include "contracts/quote.hpp"
#include "crypto/keys.hpp"

namespace tandrel_crypto {

using tandrel_contracts::CoreError;

std::string Signature::to_hex() const { return tandrel_contracts::to_hex(bytes.data(), bytes.size()); }

std::expected<Signature, CoreError> Signature::from_hex(std::string_view text) {
  if (text.size() != 128) {
    return std::unexpected(
        CoreError::validation("ed25519 signature must be 128 hex characters, got " + std::to_string(text.size())));
  }
  Signature signature;
  if (const auto fault = tandrel_contracts::decode_hex_pairs(text, signature.bytes)) {
    if (fault->kind == tandrel_contracts::HexFault::Kind::NotAscii) {
      return std::unexpected(CoreError::validation("signature is not ASCII"));
    }
    return std::unexpected(
        CoreError::validation("invalid hex in signature: " + tandrel_contracts::quoted_form(fault->pair)));
  }
  return signature;
}

}  // namespace tandrel_crypto

namespace tandrel_contracts::json {

Read<tandrel_crypto::Signature> Codec<tandrel_crypto::Signature>::read(const Value& v) {
  const std::string text = ZZ_TRY(Codec<std::string>::read(v));
  auto signature = tandrel_crypto::Signature::from_hex(text);
  if (!signature) return std::unexpected(JsonError(signature.error()));
  return *signature;
}

Value Codec<tandrel_crypto::Signature>::write(const tandrel_crypto::Signature& s, Allocator& alloc) {
  return string_value(s.to_hex(), alloc);
}

}  // namespace tandrel_contracts::json
