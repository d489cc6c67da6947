#pragma once
// The one reader of an Ed25519 public key written as hex text, wherever the
// text comes from: a trust store, the policy service, an option's value.

#include <cstdint>
#include <expected>
#include <string_view>

#include "crypto/keys.hpp"

namespace zz::trust {

// What of a key's text is the key.
enum class KeyText : std::uint8_t {
  // Unicode white space around the digits is trimmed first (a trust store's
  // entries, the policy service's keys).
  Trimmed,
  // Nothing but the digits (an option's value).
  Exact,
};

// Parses an Ed25519 public key given as 64 hex digits in either case, trimmed
// first as `form` says. Errors, in the order checked (KeyHexError's texts):
//   "expected a 64-character hex Ed25519 public key, got {n} characters" (n the
//   length in bytes of what is parsed), "invalid hex" (any character that is
//   not an ASCII hex digit), and the core error's text "validation failed:
//   invalid ed25519 public key: ..." for 32 bytes that are not a curve point.
[[nodiscard]] std::expected<zz::crypto::VerifyingKey, zz::crypto::KeyHexError> parse_verifying_key(
    std::string_view text, KeyText form = KeyText::Trimmed);

}  // namespace zz::trust
