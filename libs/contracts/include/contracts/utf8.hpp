#pragma once
// UTF-8 text: validation, decoding one character at a time, and the Unicode
// white-space set every reader of free text trims and blank-checks with.

#include <cstddef>
#include <optional>
#include <string_view>

namespace zz::contracts {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing past U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The character starting at byte `at` of `text`, moving `at` past it. A byte
// that starts no well-formed sequence (stray, cut off, overlong) gives nullopt
// and moves `at` one byte on. `at` must be below text.size().
[[nodiscard]] std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at);

// The number of characters in `text` as code points, for lining text up in
// columns: every byte that does not continue a multi-byte sequence counts one,
// so a stray or malformed byte counts as a character of its own.
[[nodiscard]] std::size_t code_point_count(std::string_view text);

// The Unicode White_Space property: U+0009-000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] bool is_white_space(char32_t c);

// True when `text` holds nothing but white space (the empty text included); a
// malformed byte counts as a character that is not white space.
[[nodiscard]] bool is_blank(std::string_view text);

// `text` without its leading and trailing white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace zz::contracts
