#include "contracts/hex.hpp"

namespace tandrel_contracts {
namespace {

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether `index` falls between two characters rather than inside one.
bool is_char_boundary(std::string_view text, std::size_t index) {
  return index == 0 || index >= text.size() || !is_utf8_continuation(text[index]);
}

}  // namespace

std::string to_hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0F];
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<HexFault> decode_hex_pairs(std::string_view text, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t at = 2 * i;
    // A pair is text between two character boundaries; one that starts or
    // ends inside a multi-byte character cannot be shown as a pair at all.
    if (!is_char_boundary(text, at) || !is_char_boundary(text, at + 2)) {
      return HexFault{HexFault::Kind::NotAscii, {}};
    }
    const int high = hex_digit_value(text[at]);
    const int low = hex_digit_value(text[at + 1]);
    if (high < 0 || low < 0) return HexFault{HexFault::Kind::InvalidHex, text.substr(at, 2)};
    out[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return std::nullopt;
}

}  // namespace tandrel_contracts
