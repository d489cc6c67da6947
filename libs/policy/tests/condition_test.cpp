/*
 * Tests two condition primitives of policy rules. The first is parse_canonical_int, which accepts
 * only the one canonical decimal spelling of a 64-bit signed integer. The second is
 * PolicyCondition::is_satisfied_by, checked for every operator. The numeric operators refuse the
 * same spellings parse_canonical_int refuses, and every operator except Absent is unsatisfied by a
 * missing value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "policy/condition.hpp"

namespace zz::policy {
namespace {

using C = PolicyCondition;

TEST(CanonicalIntTest, OnlyTheCanonicalDecimalFormOfAnI64Parses) {
  // INT64_MAX and INT64_MIN parse, but one past either end does not. "-0", "00" and "07" are
  // refused so that each value has exactly one spelling. Signs other than a leading minus, spaces,
  // exponents, hex and non-ASCII digits are all refused.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"0", 0},
      {"7", 7},
      {"-3", -3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"-0", std::nullopt},
      {"07", std::nullopt},
      {"00", std::nullopt},
      {"+7", std::nullopt},
      {"7.0", std::nullopt},
      {"7 ", std::nullopt},
      {" 7", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"\xd9\xa7", std::nullopt},  // ARABIC-INDIC DIGIT SEVEN
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_canonical_int(text), expected);
  }
}

TEST(PolicyConditionTest, SatisfactionOfEveryOperator) {
  // A default optional stands for a missing key, which differs from a key present with an empty
  // string.
  const std::optional<std::string_view> missing;
  struct Case {
    std::string name;
    PolicyCondition condition;
    std::optional<std::string_view> value;
    bool satisfied;
  };
  // Present and Absent test only existence, so an empty string counts as present. Equals on a
  // missing key fails even against an empty expected string, and NotEquals on a missing key also
  // fails. An empty OneOf matches nothing. InRange includes both ends, so {7,7} holds only for
  // "7". AtLeast INT64_MIN still fails on a missing value.
  const Case cases[] = {
      {"equals same", {C::Equals{"eu"}}, "eu", true},
      {"equals is case-sensitive", {C::Equals{"eu"}}, "EU", false},
      {"equals empty to empty", {C::Equals{""}}, "", true},
      {"equals missing", {C::Equals{""}}, missing, false},
      {"not_equals differs", {C::NotEquals{"eu"}}, "us", true},
      {"not_equals same", {C::NotEquals{"eu"}}, "eu", false},
      {"not_equals missing", {C::NotEquals{"eu"}}, missing, false},
      {"one_of member", {C::OneOf{{"a", "b"}}}, "b", true},
      {"one_of non-member", {C::OneOf{{"a", "b"}}}, "c", false},
      {"one_of empty list", {C::OneOf{{}}}, "", false},
      {"one_of missing", {C::OneOf{{"a"}}}, missing, false},
      {"at_least equal", {C::AtLeast{7}}, "7", true},
      {"at_least above", {C::AtLeast{7}}, "86401", true},
      {"at_least below", {C::AtLeast{7}}, "6", false},
      {"at_least leading zero", {C::AtLeast{7}}, "07", false},
      {"at_least plus", {C::AtLeast{7}}, "+7", false},
      {"at_least fraction", {C::AtLeast{7}}, "7.0", false},
      {"at_least signed", {C::AtLeast{-5}}, "-4", true},
      {"at_least overflow", {C::AtLeast{0}}, "99999999999999999999", false},
      {"at_least missing", {C::AtLeast{INT64_MIN}}, missing, false},
      {"at_most equal", {C::AtMost{7}}, "7", true},
      {"at_most negative", {C::AtMost{0}}, "-3", true},
      {"at_most above", {C::AtMost{0}}, "1", false},
      {"at_most minus zero", {C::AtMost{0}}, "-0", false},
      {"at_most empty", {C::AtMost{0}}, "", false},
      {"in_range single point", {C::InRange{7, 7}}, "7", true},
      {"in_range lower end", {C::InRange{1, 86400}}, "1", true},
      {"in_range upper end", {C::InRange{1, 86400}}, "86400", true},
      {"in_range above", {C::InRange{1, 86400}}, "86401", false},
      {"in_range zero", {C::InRange{1, 86400}}, "0", false},
      {"in_range padded", {C::InRange{1, 86400}}, "7 ", false},
      {"in_range missing", {C::InRange{INT64_MIN, INT64_MAX}}, missing, false},
      {"present empty string", {C::Present{}}, "", true},
      {"present missing", {C::Present{}}, missing, false},
      {"absent missing", {C::Absent{}}, missing, true},
      {"absent empty string", {C::Absent{}}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.condition.is_satisfied_by(c.value), c.satisfied);
  }
}

}  // namespace
}  // namespace zz::policy
