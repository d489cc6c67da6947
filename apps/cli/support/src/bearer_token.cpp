/*
 * Tells whether text has the shape of a bearer token.
 */
#include "support/bearer_token.hpp"

namespace zz::support {
namespace {

bool is_token_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '+' || c == '/';
}

}  // namespace

bool is_bearer_token(std::string_view token) {
  std::size_t at = 0;
  while (at < token.size() && is_token_character(token[at])) ++at;
  // At least one token character must come before any "=" padding, and nothing may follow the
  // padding, so "ab=c" is refused.
  if (at == 0) return false;
  while (at < token.size() && token[at] == '=') ++at;
  return at == token.size();
}

}  // namespace zz::support
