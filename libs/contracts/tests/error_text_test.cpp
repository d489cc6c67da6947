#include "contracts/error_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using zz::contracts::fill_error_text;

TEST(FillErrorText, FillsMarksInOrderOrByNumber) {
  struct Case {
    const char* pattern;
    const char* text;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"rule {} on {}", "rule a on b"},
      {"{}{}{}{}", "abc"},  // a mark beyond the values is left out
      {"event {0}: sequence {1}, expected {0}", "event a: sequence b, expected a"},
      {"{2} then {9}", "c then "},  // a number beyond the values too
      {"{x} {", "{x} {"},           // anything else stays as written
      {"{} {1}", "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(fill_error_text(c.pattern, {"a", "b", "c"}), c.text);
  }
  // A value is copied as it is, marks in it included.
  EXPECT_EQ(fill_error_text("{} {}", {"{}", "{0}"}), "{} {0}");
}

}  // namespace
