#include <string>

#include "contracts/content_hash.hpp"
#include "contracts/quote.hpp"
#include "crypto/keys.hpp"

namespace tandrel_crypto {

namespace {

using tandrel_contracts::CoreError;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string Signature::to_hex() const { return tandrel_contracts::to_hex(bytes.data(), bytes.size()); }

std::expected<Signature, CoreError> Signature::from_hex(std::string_view text) {
  if (text.size() != 128) {
    return std::unexpected(
        CoreError::validation("ed25519 signature must be 128 hex characters, got " + std::to_string(text.size())));
  }
  Signature signature;
  for (std::size_t i = 0; i < signature.bytes.size(); ++i) {
    const std::size_t at = 2 * i;
    // A pair is text between two character boundaries; one that starts or
    // ends inside a multi-byte character cannot be shown as a pair at all.
    if (is_utf8_continuation(text[at]) || (at + 2 < text.size() && is_utf8_continuation(text[at + 2]))) {
      return std::unexpected(CoreError::validation("signature is not ASCII"));
    }
    const int high = hex_digit(text[at]);
    const int low = hex_digit(text[at + 1]);
    if (high < 0 || low < 0) {
      return std::unexpected(
          CoreError::validation("invalid hex in signature: " + tandrel_contracts::quoted_form(text.substr(at, 2))));
    }
    signature.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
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
