#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "contracts/utf8.hpp"

namespace zz::contracts {
namespace {

TEST(WhiteSpace, TrimAndBlankOverTheUnicodeSet) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
    bool blank;
  };
  const Case cases[] = {
      {"", "", true},
      {" \t\n\v\f\r", "", true},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u0085", "", true},
      {"  a b  ", "a b", false},
      {"\u3000x\u2003", "x", false},
      {"\u200b", "\u200b", false},                // zero width space is not white space
      {"\xc0\xa0", "\xc0\xa0", false},            // an overlong space is no space
      {" \xe2\x80", "\xe2\x80", false},           // cut off: content
      {"\xff ", "\xff", false},                   // stray byte: content
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    EXPECT_EQ(is_blank(c.text), c.blank);
  }
}

TEST(WhiteSpace, NextCodePointDecodesAndSkipsMalformedBytesOneByOne) {
  const std::string_view text = "a\u00e9\u20ac\U0001f600\x80\xe2\x82";
  std::size_t at = 0;
  const std::optional<char32_t> expected[] = {U'a', U'\u00e9', U'\u20ac', U'\U0001f600', std::nullopt, std::nullopt,
                                              std::nullopt};
  for (const auto& want : expected) {
    ASSERT_LT(at, text.size());
    EXPECT_EQ(next_code_point(text, at), want);
  }
  EXPECT_EQ(at, text.size());
}

TEST(Utf8, CodePointCountCountsCharactersNotBytes) {
  struct Case {
    std::string_view text;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\u00e9t\u00e9", 3},
      {"\u20ac \U0001f600", 3},
      {"\xe2\x82", 1},      // cut off: its lead byte counts
      {"\x80\x80x", 1},     // stray continuation bytes count nothing
      {"\xff\xfe", 2},      // bytes that start nothing count one each
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(code_point_count(c.text), c.count);
  }
}

}  // namespace
}  // namespace zz::contracts
