/*
 * Checks parse_duration on accepted unit forms and their seconds, and on the exact refusal text
 * for malformed, zero and over-long inputs, each naming the option and quoting the input.
 */
#include "options/duration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DurationTest, AcceptedForms) {
  // Leading zeros are accepted, and 8760h and 31536000s are the same largest value.
  const std::vector<std::pair<std::string, long long>> cases{
      {"90s", 90}, {"5m", 300}, {"1h", 3600}, {"007s", 7}, {"8760h", 8760LL * 3600}, {"31536000s", 31536000}};
  for (const auto& [text, seconds] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = zz::options::parse_duration("--poll", text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_EQ(parsed->count(), seconds);
  }
}

TEST(DurationTest, RefusalsNameTheOptionAndTheInput) {
  const std::string malformed = "--valid-for must be a number followed by s, m or h (such as 90s or 5m), got ";
  // Signs, spaces and uppercase units are malformed, and 5ms fails because from_chars stops at m.
  // Zero in any unit reports 0s, and an overflowing count gets the range message.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", malformed + "\"\""},
      {"5", malformed + "\"5\""},
      {"s", malformed + "\"s\""},
      {"5d", malformed + "\"5d\""},
      {"5M", malformed + "\"5M\""},
      {"-5s", malformed + "\"-5s\""},
      {"+5s", malformed + "\"+5s\""},
      {" 5s", malformed + "\" 5s\""},
      {"5 s", malformed + "\"5 s\""},
      {"1.5h", malformed + "\"1.5h\""},
      {"5ms", malformed + "\"5ms\""},
      {"0s", "--valid-for must be longer than 0s"},
      {"0h", "--valid-for must be longer than 0s"},
      {"8761h", "--valid-for must be at most 8760h, got \"8761h\""},
      {"99999999999999999999999s", "--valid-for must be at most 8760h, got \"99999999999999999999999s\""},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = zz::options::parse_duration("--valid-for", text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().text(), message);
  }
}

}  // namespace
