#include "contracts/quote.hpp"

#include <cstdint>

namespace zz::contracts {
namespace {

void append_code_escape(std::string& out, std::uint32_t code_point) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), hex[code_point & 0xF]);
    code_point >>= 4;
  } while (code_point != 0);
  out += "\\u{" + digits + "}";
}

enum class Quotes { Escaped, LeftAsIs };

void append_escaped(std::string& out, std::string_view text, Quotes quotes) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Quote and backslash are handled before the control switch, so in quoted form neither one is
    // ever copied raw.
    if (quotes == Quotes::Escaped) {
      if (byte == '"') {
        out += "\\\"";
        continue;
      }
      if (byte == '\\') {
        out += "\\\\";
        continue;
      }
    }
    switch (byte) {
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      append_code_escape(out, byte);
      continue;
    }
    // C1 controls U+0080..U+009F arrive as the two bytes C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        append_code_escape(out, next);
        ++i;
        continue;
      }
    }
    out += static_cast<char>(byte);
  }
}

}  // namespace

std::string quoted_form(std::string_view text) {
  std::string out;
  // Only a lower bound: each escape adds bytes, and the string grows as needed.
  out.reserve(text.size() + 2);
  out += '"';
  append_escaped(out, text, Quotes::Escaped);
  out += '"';
  return out;
}

std::string escaped_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, Quotes::LeftAsIs);
  return out;
}

}  // namespace zz::contracts
