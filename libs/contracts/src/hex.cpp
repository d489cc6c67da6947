#include "contracts/hex.hpp"

#include <array>
#include <cstdint>

namespace zz::contracts {
namespace {

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether `index` falls between two characters rather than inside one.
bool is_char_boundary(std::string_view text, std::size_t index) {
  return index == 0 || index >= text.size() || !is_utf8_continuation(text[index]);
}

// The value of each byte as a hex digit, or -1.
constexpr std::array<std::int8_t, 256> digit_values = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  return table;
}();

}  // namespace

std::string to_hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(2 * size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0F];
  }
  return out;
}

int hex_digit_value(char c) { return digit_values[static_cast<unsigned char>(c)]; }

std::optional<HexFault> decode_hex_pairs(std::string_view text, std::span<std::uint8_t> out) {
  // Stored hashes and signatures are all hex digits; only text that is not
  // goes through the walk below, which names the first bad pair.
  if (text.size() >= 2 * out.size()) {
    int bad = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const int high = digit_values[static_cast<unsigned char>(text[2 * i])];
      const int low = digit_values[static_cast<unsigned char>(text[2 * i + 1])];
      bad |= high | low;
      out[i] = static_cast<std::uint8_t>(((high & 0xF) << 4) | (low & 0xF));
    }
    if (bad >= 0) return std::nullopt;
  }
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

}  // namespace zz::contracts
