/*
 * Tests PolicyActionId: parsing "<product>:<action.path>" text, building from parts, equality, and
 * the JSON form. Each parse case pairs an input with either its display form or its exact error
 * text. Together they show that the product and every path segment must be non-empty Slugs of
 * lowercase ASCII letters, digits and hyphens, and that at most six segments are allowed.
 */
#include <gtest/gtest.h>

#include <string>

#include "policy/action_id.hpp"
#include "policy_test_support.hpp"

namespace zz::policy {
namespace {

using test_support::read_text;
using test_support::write_text;

TEST(PolicyActionIdTest, ParseAcceptsValidTextsAndReportsTheFirstFault) {
  struct Case {
    std::string text;
    std::string expected;  // the display form on success, else the error text
    bool ok;
  };
  // Text with no colon fails the shape check, and a quote inside it is escaped in the message. An
  // empty product or segment, as in "vellari:" or "consent..grant", passes the shape check and
  // fails as an empty Slug. A second colon lands in a segment and fails as a bad character.
  const Case cases[] = {
      {"vellari:consent.grant", "vellari:consent.grant", true},
      {"p:a", "p:a", true},
      {"p:a.b.c.d.e.f", "p:a.b.c.d.e.f", true},
      {"vellari-consent.grant",
       "validation failed: policy action id \"vellari-consent.grant\" must be \"<product>:<action.path>\"", false},
      {"say \"hi\"", "validation failed: policy action id \"say \\\"hi\\\"\" must be \"<product>:<action.path>\"",
       false},
      {"vellari:", "invalid Slug identifier: must not be empty", false},
      {":consent.grant", "invalid Slug identifier: must not be empty", false},
      {"Vellari:consent.grant", "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens",
       false},
      {"vellari:.grant", "invalid Slug identifier: must not be empty", false},
      {"vellari:consent.", "invalid Slug identifier: must not be empty", false},
      {"vellari:consent..grant", "invalid Slug identifier: must not be empty", false},
      {"vellari:consent:grant",
       "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens", false},
      {"p:a.b.c.d.e.f.g", "validation failed: policy action id must have at most 6 path segments, got 7", false},
      // Segments are checked before their count.
      {"p:a.b.c.d.e.f.G", "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = PolicyActionId::parse(c.text);
    // ASSERT returns from the whole test on a mismatch, so the next line never reads error() of a
    // success or the value of a failure.
    ASSERT_EQ(parsed.has_value(), c.ok);
    EXPECT_EQ(parsed ? parsed->to_string() : parsed.error().text(), c.expected);
  }
}

TEST(PolicyActionIdTest, CreateAppliesTheSameRulesAndEqualityComparesParts) {
  // Equality compares the product and the ordered segments: reordering, dropping a segment or
  // changing the product each makes the ids unequal.
  auto built = PolicyActionId::create("vellari", {"consent", "grant"});
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(*built, PolicyActionId::parse("vellari:consent.grant").value());
  EXPECT_NE(*built, PolicyActionId::parse("vellari:grant.consent").value());
  EXPECT_NE(*built, PolicyActionId::parse("vellari:consent").value());
  EXPECT_NE(*built, PolicyActionId::parse("other:consent.grant").value());

  // create with no segments fails with its own message, distinct from the empty-Slug error.
  auto none = PolicyActionId::create("vellari", {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text(), "validation failed: policy action id must have at least one path segment");
}

TEST(PolicyActionIdTest, JsonIsTheTextFormAndAFailedParseFailsTheRead) {
  // JSON holds the same text that parse reads. A string that fails parse fails the read with the
  // parse error's text, and a non-string fails with a type error.
  auto read = read_text<PolicyActionId>("\"vellari:consent.grant\"");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(write_text(*read), "\"vellari:consent.grant\"");

  auto bad = read_text<PolicyActionId>("\"vellari\"");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message,
            "validation failed: policy action id \"vellari\" must be \"<product>:<action.path>\"");
  auto not_text = read_text<PolicyActionId>("7");
  ASSERT_FALSE(not_text.has_value());
  EXPECT_EQ(not_text.error().message, "invalid type: integer `7`, expected a string");
}

}  // namespace
}  // namespace zz::policy
