#include "trust/public_key.hpp"

#include "contracts/utf8.hpp"

namespace zz::trust {

std::expected<zz::crypto::VerifyingKey, zz::crypto::KeyHexError> parse_verifying_key(std::string_view text,
                                                                                       KeyText form) {
  return zz::crypto::VerifyingKey::from_hex(form == KeyText::Trimmed ? zz::contracts::trim_white_space(text) : text);
}

}  // namespace zz::trust
