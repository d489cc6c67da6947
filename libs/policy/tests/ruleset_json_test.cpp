/*
 * Checks how PolicyRuleset is read from and written to JSON through read_text and write_text. One
 * test reads a minimal document. Another requires a canonical document to be written back byte for
 * byte, and a shuffled one to normalise to that same form. The last runs a table of malformed
 * documents, each of which must be refused with the reader's exact message.
 */
#include <gtest/gtest.h>

#include <string>

#include "policy/ruleset.hpp"
#include "policy_test_support.hpp"

namespace zz::policy {
namespace {

using test_support::read_text;
using test_support::ruleset_text;
using test_support::write_text;

// The id is given in upper case and written back in lower case. The absent rules member comes back
// as an empty array, and the unset decision_ttl_seconds stays out of the output.
TEST(PolicyRulesetJsonTest, AbsentRulesReadAsEmptyAndAreWrittenBack) {
  const std::string text =
      "{\"ruleset_id\":\"6B0D5C8A-9F3E-4A17-8B52-1C4E7D9A0F36\",\"product_id\":\"vellari\",\"version\":1}";
  auto ruleset = read_text<PolicyRuleset>(text);
  ASSERT_TRUE(ruleset.has_value()) << ruleset.error().message;
  EXPECT_TRUE(ruleset->rules.empty());
  EXPECT_FALSE(ruleset->decision_ttl_seconds.has_value());
  // An empty rule list passes validation, so a ruleset with no rules is not refused on that
  // ground.
  EXPECT_TRUE(ruleset->validate().has_value());
  EXPECT_EQ(write_text(*ruleset),
            "{\"ruleset_id\":\"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36\",\"product_id\":\"vellari\",\"version\":1,"
            "\"rules\":[]}");
}

// Each of the eight operators appears once, and the integers sit at their type limits: version at
// the u64 maximum, at_least and at_most at the i64 minimum and maximum, and the TTL at the u32
// maximum. Any narrowing on read would change the written text.
TEST(PolicyRulesetJsonTest, EveryMemberAndOperatorRoundTripsInRecordOrder) {
  // Written in canonical member order, with map keys in byte order ("B" < "a").
  const std::string text =
      "{\"ruleset_id\":\"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36\",\"product_id\":\"vellari\",\"version\":18446744073709551615,"
      "\"rules\":["
      "{\"rule_id\":\"r1\",\"rule_name\":\"first\",\"action\":\"vellari:consent.grant\",\"actor_type\":\"administrator\","
      "\"resource_type\":\"experiment\","
      "\"facts\":{\"B\":{\"op\":\"equals\",\"value\":\"x\"},\"a\":{\"op\":\"not_equals\",\"value\":\"y\"},"
      "\"c\":{\"op\":\"one_of\",\"values\":[\"p\",\"q\"]},\"d\":{\"op\":\"at_least\",\"min\":-9223372036854775808},"
      "\"e\":{\"op\":\"at_most\",\"max\":9223372036854775807},\"f\":{\"op\":\"in_range\",\"min\":1,\"max\":86400},"
      "\"g\":{\"op\":\"present\"},\"h\":{\"op\":\"absent\"}},"
      "\"context\":{\"region\":{\"op\":\"equals\",\"value\":\"eu\"}},"
      "\"effect\":\"require_approval\"},"
      "{\"rule_id\":\"r2\",\"action\":\"vellari:consent.grant\",\"effect\":\"deny\"}"
      "],\"decision_ttl_seconds\":4294967295}";
  auto ruleset = read_text<PolicyRuleset>(text);
  ASSERT_TRUE(ruleset.has_value()) << ruleset.error().message;
  ASSERT_EQ(ruleset->rules.size(), 2u);
  // facts is ordered by bytes, so "B" (0x42) comes before "a" (0x61) whatever order the document
  // lists them in.
  EXPECT_EQ(ruleset->rules[0].facts.begin()->first, "B");
  EXPECT_EQ(ruleset->rules[0].facts.at("f"), (PolicyCondition{PolicyCondition::InRange{1, 86400}}));
  // Rule r2 sets none of its optional members, and they stay absent on write rather than appearing
  // as null or empty.
  EXPECT_EQ(write_text(*ruleset), text);

  // Members given out of order, nulls for optionals and unknown members at every
  // level read to the same ruleset.
  const std::string shuffled =
      "{\"extra\":[1.5],\"rules\":[{\"effect\":\"deny\",\"action\":\"vellari:consent.grant\",\"rule_id\":\"r\","
      "\"rule_name\":null,\"actor_type\":null,\"resource_type\":null,\"note\":{},"
      "\"facts\":{\"k\":{\"min\":5,\"op\":\"at_least\",\"max\":\"ignored\"}}}],"
      "\"version\":2,\"product_id\":\"vellari\",\"decision_ttl_seconds\":null,"
      "\"ruleset_id\":\"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36\"}";
  // The unknown "extra" and "note" members are dropped. So is "max" on an at_least condition, even
  // though it holds a string: only the members the operator uses are read.
  auto read = read_text<PolicyRuleset>(shuffled);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // The output has canonical member order, leaves out every null optional and the absent context,
  // and writes each condition with op first.
  EXPECT_EQ(write_text(*read),
            "{\"ruleset_id\":\"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36\",\"product_id\":\"vellari\",\"version\":2,"
            "\"rules\":[{\"rule_id\":\"r\",\"action\":\"vellari:consent.grant\",\"facts\":{\"k\":{\"op\":\"at_least\","
            "\"min\":5}},\"effect\":\"deny\"}]}");
}

TEST(PolicyRulesetJsonTest, MalformedDocumentsAreRefusedWithTheReadersMessage) {
  const std::string id = "\"ruleset_id\":\"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36\"";
  // Wraps extra members into one otherwise valid rule inside a full ruleset, so each case below
  // differs from a readable document in one place.
  auto rule = [](const std::string& members) {
    return ruleset_text("{\"rule_id\":\"r\",\"action\":\"vellari:consent.grant\",\"effect\":\"deny\"" + members + "}");
  };
  // Places a single condition under the fact key "k".
  auto fact = [&](const std::string& condition) { return rule(",\"facts\":{\"k\":" + condition + "}"); };
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // Notable refusals: a present but null rules member (an absent one reads as empty), a negative
  // version, and a TTL one past the u32 limit. Also refused are an action whose last slug is
  // empty, a float with no fraction where an i64 is wanted, and a min one past the i64 maximum. A
  // context condition is held to the same rules as facts.
  const Case cases[] = {
      {"not an object", "[]", "invalid type: sequence, expected struct PolicyRuleset"},
      {"no ruleset_id", "{\"product_id\":\"vellari\",\"version\":1}", "missing field `ruleset_id`"},
      {"no product_id", "{" + id + ",\"version\":1}", "missing field `product_id`"},
      {"no version", "{" + id + ",\"product_id\":\"vellari\"}", "missing field `version`"},
      {"bad product slug", "{" + id + ",\"product_id\":\"Vellari\",\"version\":1}",
       "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens"},
      {"negative version", "{" + id + ",\"product_id\":\"vellari\",\"version\":-1}",
       "invalid value: integer `-1`, expected u64"},
      {"ttl beyond u32", ruleset_text("", ",\"decision_ttl_seconds\":4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {"rules null", "{" + id + ",\"product_id\":\"vellari\",\"version\":1,\"rules\":null}",
       "invalid type: null, expected a sequence"},
      {"no rule_id", ruleset_text("{\"action\":\"vellari:consent.grant\",\"effect\":\"deny\"}"),
       "missing field `rule_id`"},
      {"no action", ruleset_text("{\"rule_id\":\"r\",\"effect\":\"deny\"}"), "missing field `action`"},
      {"no effect", ruleset_text("{\"rule_id\":\"r\",\"action\":\"vellari:consent.grant\"}"),
       "missing field `effect`"},
      {"bad action", ruleset_text("{\"rule_id\":\"r\",\"action\":\"vellari:consent.\",\"effect\":\"deny\"}"),
       "invalid Slug identifier: must not be empty"},
      {"unknown effect", ruleset_text("{\"rule_id\":\"r\",\"action\":\"vellari:consent.grant\",\"effect\":\"permit\"}"),
       "unknown variant `permit`, expected one of `allow`, `deny`, `warn`, `require_approval`, "
       "`require_reauthentication`, `require_exception`, `pass`, `fail`, `not_applicable`, `unknown`"},
      {"unknown actor type", rule(",\"actor_type\":\"robot\""),
       "unknown variant `robot`, expected one of `user`, `administrator`, `device`, `service`, `product`, "
       "`federation_peer`, `system`, `unknown`"},
      {"facts not a map", rule(",\"facts\":[]"), "invalid type: sequence, expected a map"},
      {"condition not an object", fact("\"equals\""),
       "invalid type: string \"equals\", expected internally tagged enum PolicyCondition"},
      {"no op", fact("{\"value\":\"x\"}"), "missing field `op`"},
      {"unknown op", fact("{\"op\":\"contains\",\"value\":\"x\"}"),
       "unknown variant `contains`, expected one of `equals`, `not_equals`, `one_of`, `at_least`, `at_most`, "
       "`in_range`, `present`, `absent`"},
      {"equals without value", fact("{\"op\":\"equals\"}"), "missing field `value`"},
      {"equals with a number", fact("{\"op\":\"equals\",\"value\":5}"),
       "invalid type: integer `5`, expected a string"},
      {"one_of without values", fact("{\"op\":\"one_of\",\"value\":\"x\"}"), "missing field `values`"},
      {"in_range without max", fact("{\"op\":\"in_range\",\"min\":1}"), "missing field `max`"},
      {"fractional min", fact("{\"op\":\"at_least\",\"min\":1.5}"),
       "invalid type: floating point `1.5`, expected i64"},
      {"integral float max", fact("{\"op\":\"at_most\",\"max\":1.0}"),
       "invalid type: floating point `1.0`, expected i64"},
      {"min beyond i64", fact("{\"op\":\"in_range\",\"min\":9223372036854775808,\"max\":1}"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"context condition", rule(",\"context\":{\"k\":{\"op\":\"at_most\"}}"), "missing field `max`"},
  };
  // ASSERT_FALSE ends the loop at the first document that wrongly reads, since read.error() only
  // has meaning on failure; SCOPED_TRACE names that case in the report.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_text<PolicyRuleset>(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.message);
  }
}

}  // namespace
}  // namespace zz::policy
