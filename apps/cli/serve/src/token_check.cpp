#include "token_check.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "serve/service.hpp"

namespace zz::serve {
namespace {

void digest_of(std::string_view text, std::array<std::uint8_t, 32>& out) {
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                     0);
}

bool is_token_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == '~' ||
         c == '+' || c == '/';
}

}  // namespace

bool is_acceptable_token(std::string_view token) {
  if (token.size() < min_token_length) return false;
  const std::size_t padding = token.size() - token.find_last_not_of('=') - 1;
  const std::string_view body = token.substr(0, token.size() - padding);
  return !body.empty() && std::all_of(body.begin(), body.end(), is_token_character);
}

TokenCheck::TokenCheck(std::string_view token) { digest_of(token, digest_.bytes()); }

bool TokenCheck::accepts(std::string_view authorization) const {
  constexpr std::string_view scheme = "bearer ";
  if (authorization.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i]) return false;
  }
  zz::crypto::SecretArray<32> presented;
  digest_of(authorization.substr(scheme.size()), presented.bytes());
  return sodium_memcmp(presented.bytes().data(), digest_.bytes().data(), presented.bytes().size()) == 0;
}

}  // namespace zz::serve
