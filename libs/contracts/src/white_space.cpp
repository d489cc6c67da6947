/*
 * next_code_point decodes the code point starting at `at` and moves `at` past it. At a malformed
 * or overlong sequence it returns nullopt and moves forward one byte, so callers can keep
 * scanning. The caller must ensure at < text.size(). is_blank is true only when every code point
 * is white space, so empty text counts as blank and any malformed byte makes the result false.
 * trim_white_space returns a view into the same text and treats malformed bytes as non-white, so
 * they are kept.
 */
#include "contracts/utf8.hpp"

namespace zz::contracts {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length = 0;
  char32_t c = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07u;
  } else {
    ++at;
    return std::nullopt;
  }
  // The length check comes before text[at + k] is read; a truncated sequence gives up only its
  // lead byte.
  if (at + length > text.size()) {
    ++at;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[at + k]);
    if ((byte & 0xC0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    c = (c << 6) | (byte & 0x3Fu);
  }
  // Overlong forms are not characters; an overlong space must not pass as one.
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // For example, C0 A0 decodes to 0x20 with length 2; that is below 0x80, so it is refused and
  // does not count as a space.
  if (c < smallest[length]) {
    ++at;
    return std::nullopt;
  }
  at += length;
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_blank(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = next_code_point(text, at);
    if (!c || !is_white_space(*c)) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t first = 0;
  std::size_t at = 0;
  // The end of the last character that is not white space.
  std::size_t last_end = 0;
  bool seen = false;
  while (at < text.size()) {
    const std::size_t start = at;
    const auto c = next_code_point(text, at);
    // White space does not move last_end, so trailing white space falls outside the result; for "
    // ab " first is 2 and last_end is 4, giving "ab".
    if (c && is_white_space(*c)) continue;
    if (!seen) first = start;
    seen = true;
    last_end = at;
  }
  // An empty view at the end of text, so the result still points into the input.
  if (!seen) return text.substr(text.size());
  return text.substr(first, last_end - first);
}

}  // namespace zz::contracts
