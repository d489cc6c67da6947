/*
 * is_valid_utf8 accepts only strict UTF-8. It refuses stray continuation bytes, lead bytes from F8
 * up, truncated sequences, overlong forms, surrogates and code points above 10FFFF. ASCII runs are
 * skipped eight bytes at a time. code_point_count does not validate; it counts every byte that is
 * not a continuation byte, which equals the number of code points only for valid input.
 */
#include "contracts/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace zz::contracts {

bool is_valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  while (p < end) {
    // Stored states are mostly ASCII: wave eight such bytes through at once.
    if (end - p >= 8) {
      std::uint64_t word = 0;
      // Copying into a word avoids an unaligned or type-punned read.
      std::memcpy(&word, p, 8);
      // If any of the eight bytes has its high bit set, the loop falls through to the single-byte
      // path at the word's first byte.
      if ((word & high_bits) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      code = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      code = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      code = c & 0x07u;
    } else {
      return false;
    }
    // The length is checked before any p[k] is read.
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[k] & 0x3Fu);
    }
    // For example, C0 80 decodes to 0 with length 2, which is below 0x80, so it is refused as
    // overlong.
    const bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace zz::contracts
