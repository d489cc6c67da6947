/*
 * Checks bearer tokens by comparing hashes in constant time. The configured token is hashed once
 * at construction, and accepts hashes the presented token and compares the two with sodium_memcmp.
 */
#include "token_check.hpp"

#include <sodium.h>

#include <cctype>

#include "serve/service.hpp"
#include "support/bearer_token.hpp"

namespace zz::serve {
namespace {

void digest_of(std::string_view text, std::array<std::uint8_t, 32>& out) {
  // Unkeyed generic hash with a 32-byte output.
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                     0);
}

}  // namespace

bool is_acceptable_token(std::string_view token) {
  return token.size() >= min_token_length && zz::support::is_bearer_token(token);
}

TokenCheck::TokenCheck(std::string_view token) { digest_of(token, digest_.bytes()); }

bool TokenCheck::accepts(std::string_view authorization) const {
  constexpr std::string_view scheme = "bearer ";
  // For example, "Bearer abc" passes the case-insensitive seven-character scheme check, and "abc"
  // is then hashed.
  if (authorization.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i]) return false;
  }
  zz::crypto::SecretArray<32> presented;
  // Hashing first makes the comparison a fixed 32 bytes, whatever the length of the presented
  // token.
  digest_of(authorization.substr(scheme.size()), presented.bytes());
  return sodium_memcmp(presented.bytes().data(), digest_.bytes().data(), presented.bytes().size()) == 0;
}

}  // namespace zz::serve
