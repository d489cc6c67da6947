/*
 * Drives PolicyRuleset::validate and PolicyRuleset::verify through one table of rulesets, each
 * paired with the exact text of its first failing check, or with nothing when it is valid. The
 * cases pin the order of the checks. A zero TTL comes before any rule. Then, rule by rule in array
 * order, come a blank id, a duplicate id, an action of another product and the Warn effect, and
 * finally the conditions, with facts before context and keys in byte order.
 */
#include <gtest/gtest.h>

#include <string>

#include "policy/ruleset.hpp"
#include "policy_test_support.hpp"

namespace zz::policy {
namespace {

using test_support::ruleset_of;
using test_support::ruleset_text;

// A rule document with the given id, effect and extra members (each starting with ",").
std::string rule(const std::string& id, const std::string& extra = "", const std::string& effect = "deny",
                 const std::string& action = "vellari:consent.grant") {
  return "{\"rule_id\":\"" + id + "\",\"action\":\"" + action + "\",\"effect\":\"" + effect + "\"" + extra + "}";
}

// Several cases hold two failing checks at once; the one named in the expected message is the one
// that must run first.
TEST(PolicyRulesetValidateTest, ChecksRunInOrderAndTheFirstFaultIsReported) {
  // Reused as the two condition failures: a one_of with no values, and an in_range whose min
  // exceeds its max.
  const std::string empty_one_of = "{\"op\":\"one_of\",\"values\":[]}";
  const std::string inverted = "{\"op\":\"in_range\",\"min\":6,\"max\":5}";
  struct Case {
    std::string name;
    std::string text;
    std::string message;  // empty: valid
  };
  // Blank means only white space after JSON decoding, including no-break and ideographic spaces
  // and tabs, but not the zero-width space. Ids are compared exactly, so " r1" and "r1" are
  // distinct. Warn is refused, while deny, allow, unknown, pass, fail, not_applicable and
  // require_exception pass. A one_of with one value and a range with equal ends both pass. The
  // range check compares signed values, so a min of -1 against the i64 minimum is inverted.
  const Case cases[] = {
      {"no rules", ruleset_text(""), ""},
      {"ttl 1", ruleset_text(rule("r1"), ",\"decision_ttl_seconds\":1"), ""},
      {"ttl 0 before every rule fault", ruleset_text(rule("  ") + "," + rule("x", "", "warn"),
                                                     ",\"decision_ttl_seconds\":0"),
       "ruleset sets decision_ttl_seconds to 0, so every decision would expire the moment it was issued \u2014 omit "
       "the field to mean \"no expiry\""},
      {"blank id of spaces", ruleset_text(rule("r0") + "," + rule("   ")), "rule at index 1 has an empty rule_id"},
      {"empty id", ruleset_text(rule("")), "rule at index 0 has an empty rule_id"},
      {"blank id of unicode white space", ruleset_text(rule("\\u00a0\\u2003\\t\\u3000")),
       "rule at index 0 has an empty rule_id"},
      {"zero-width space is not white space", ruleset_text(rule("\\u200b")), ""},
      {"ids differing by surrounding space", ruleset_text(rule("r1") + "," + rule(" r1")), ""},
      {"duplicate id before foreign action",
       ruleset_text(rule("r1") + "," + rule("r1", "", "deny", "other:consent.grant")),
       "duplicate rule_id \"r1\" \u2014 rule ids must be unique within a ruleset"},
      {"duplicate id quoted", ruleset_text(rule("a\\\"b") + "," + rule("a\\\"b")),
       "duplicate rule_id \"a\\\"b\" \u2014 rule ids must be unique within a ruleset"},
      {"foreign action before warn", ruleset_text(rule("r1", "", "warn", "other:consent.grant")),
       "rule \"r1\" targets action other:consent.grant, whose product does not match this ruleset's own product "
       "vellari \u2014 a ruleset must not govern another product's actions"},
      {"warn before conditions", ruleset_text(rule("r1", ",\"facts\":{\"k\":" + empty_one_of + "}", "warn")),
       "rule \"r1\" declares effect Warn, which permits the action without reading as a grant \u2014 a rule that "
       "grants must use `allow`, so a ruleset cannot express permission in a form a reviewer would read as a "
       "warning"},
      {"other effects pass",
       ruleset_text(rule("a", "", "unknown") + "," + rule("b", "", "pass") + "," + rule("c", "", "fail") + "," +
                    rule("d", "", "not_applicable") + "," + rule("e", "", "allow") + "," +
                    rule("f", "", "require_exception")),
       ""},
      {"empty one_of in context", ruleset_text(rule("r1", ",\"context\":{\"zone\":" + empty_one_of + "}")),
       "rule \"r1\" has an empty `one_of` condition on key \"zone\", which could never match anything"},
      {"one_of with one value", ruleset_text(rule("r1", ",\"facts\":{\"k\":{\"op\":\"one_of\",\"values\":[\"\"]}}")),
       ""},
      {"equal range ends", ruleset_text(rule("r1", ",\"facts\":{\"k\":{\"op\":\"in_range\",\"min\":5,\"max\":5}}")),
       ""},
      {"inverted range", ruleset_text(rule("r1", ",\"facts\":{\"k\\n\":" + inverted + "}")),
       "rule \"r1\" has an inverted range on key \"k\\n\": min 6 > max 5, so it could never match anything"},
      {"negative inverted range",
       ruleset_text(rule("r1", ",\"facts\":{\"k\":{\"op\":\"in_range\",\"min\":-1,\"max\":-9223372036854775808}}")),
       "rule \"r1\" has an inverted range on key \"k\": min -1 > max -9223372036854775808, so it could never match "
       "anything"},
      {"facts before context",
       ruleset_text(rule("r1", ",\"context\":{\"a\":" + empty_one_of + "},\"facts\":{\"z\":" + inverted + "}")),
       "rule \"r1\" has an inverted range on key \"z\": min 6 > max 5, so it could never match anything"},
      {"first key in byte order",
       ruleset_text(rule("r1", ",\"facts\":{\"b\":" + inverted + ",\"a\":" + empty_one_of + ",\"B\":" + inverted +
                                   "}")),
       "rule \"r1\" has an inverted range on key \"B\": min 6 > max 5, so it could never match anything"},
      {"earlier rule's fault first",
       ruleset_text(rule("r1", ",\"facts\":{\"k\":" + inverted + "}") + "," + rule("r1")),
       "rule \"r1\" has an inverted range on key \"k\": min 6 > max 5, so it could never match anything"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ruleset_of fails the test if the text does not read.
    const PolicyRuleset ruleset = ruleset_of(c.text);
    auto valid = ruleset.validate();
    EXPECT_EQ(valid ? std::string() : valid.error().text(), c.message);
    // verify must agree with validate: it succeeds exactly when the expected message is empty, and
    // then hands back a ruleset equal to its input; otherwise it fails with the same error.
    auto verified = PolicyRuleset::verify(ruleset);
    ASSERT_EQ(verified.has_value(), c.message.empty());
    if (verified) {
      EXPECT_EQ(*verified, ruleset);
    } else {
      EXPECT_EQ(verified.error(), valid.error());
    }
  }
}

}  // namespace
}  // namespace zz::policy
