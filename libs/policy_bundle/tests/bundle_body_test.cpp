/*
 * Tests the JSON form of a bundle body. A full body must round-trip byte for byte, and members may
 * arrive in any order with unknown members ignored at every level. Absent optional members read as
 * empty yet are still written, and malformed bodies fail with the reader's exact message.
 * Documents are built by splicing the shared ruleset and input texts between raw string pieces,
 * and results are compared as whole strings after write_text.
 */
#include "policy_bundle/bundle_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundle_test_support.hpp"

using zz::policy_bundle::ControlCategory;
using zz::policy_bundle::PolicyBundleBody;
using namespace zz::policy_bundle::test_support;

namespace {

// A policy input document reused as the input of every embedded test entry; it only has to read,
// since reading a body never evaluates its tests.
constexpr std::string_view kInput =
    R"({"tenant_id":"11111111-2222-4333-8444-555555555555","workspace_id":"22222222-3333-4444-8555-666666666666",)"
    R"("product_id":"vellari","resource_type":"experiment","resource_id":"e1","actor_type":"administrator",)"
    R"("actor_id":"a1","action":"vellari:consent.grant","facts":{"change_ticket":"CT-1"},"context":{},)"
    R"("requested_at":"2030-01-01T00:00:00Z","schema_version":1})";

// Every member set, in the written order.
std::string full_body() {
  // The members follow the body's field table order and the rule_meta keys are already in sorted
  // order, so write_text of the read body reproduces this exact string.
  return R"({"bundle_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","tenant_id":"11111111-2222-4333-8444-555555555555",)"
         R"("workspace_id":"22222222-3333-4444-8555-666666666666","pack_name":"baseline","ruleset":)" +
         std::string(kRuleset) +
         R"(,"rule_meta":{"r0":{"control_id":"AU-2","description":"audit","remediation":"enable it"},)"
         R"("r1":{"control_id":"AC-1","description":"grant","remediation":"file a ticket"}},)"
         R"("controls":[{"control_code":"AC-1","category":"access","title":"Access control"},)"
         R"({"control_code":"IR-4","category":"incident_response","title":"Incident handling"}],)"
         R"("tests":[{"name":"grants with ticket","input":)" +
         std::string(kInput) +
         R"(,"action":"vellari:consent.grant","expected_decision":"allow","expect_rule":"r1"},)"
         R"({"name":"no rule","input":)" +
         std::string(kInput) +
         R"(,"action":"vellari:consent.grant","expected_decision":"not_applicable","expect_rule":null}],)"
         R"("created_at":"2030-01-01T00:00:00Z","publisher":"policy-team","previous_version":"3"})";
}

TEST(BundleBodyJson, AFullBodyIsWrittenBackExactlyInMemberOrder) {
  // Exact equality with the input holds only because the input is compact and already in written
  // order; the second test entry's null expect_rule reads as an empty optional.
  auto body = read_text<PolicyBundleBody>(full_body());
  ASSERT_TRUE(body.has_value()) << body.error().message;
  EXPECT_EQ(write_text(*body), full_body());
  ASSERT_EQ(body->tests.size(), 2U);
  EXPECT_EQ(body->tests[0].expect_rule, "r1");
  EXPECT_FALSE(body->tests[1].expect_rule.has_value());
  EXPECT_EQ(body->controls[1].category, ControlCategory::IncidentResponse);
}

// Every member is shuffled, and each level carries a member the reader does not know (extra, note,
// x, y). The result must still equal full_body(), which shows that unknown members are dropped and
// the order is rebuilt from the field tables. The second test entry leaves out expect_rule
// entirely and is still written back with expect_rule null.
TEST(BundleBodyJson, MembersInAnyOrderAndUnknownMembersAtEveryLevelReadTheSame) {
  const std::string shuffled =
      R"({"publisher":"policy-team","extra":1,"previous_version":"3","created_at":"2030-01-01T00:00:00Z",)"
      R"("tests":[{"expected_decision":"allow","note":true,"expect_rule":"r1","action":"vellari:consent.grant",)"
      R"("input":)" +
      std::string(kInput) +
      R"(,"name":"grants with ticket"},{"name":"no rule","input":)" + std::string(kInput) +
      R"(,"action":"vellari:consent.grant","expected_decision":"not_applicable"}],)"
      R"("controls":[{"title":"Access control","category":"access","control_code":"AC-1","x":[]},)"
      R"({"control_code":"IR-4","category":"incident_response","title":"Incident handling"}],)"
      R"("rule_meta":{"r1":{"remediation":"file a ticket","description":"grant","control_id":"AC-1","y":null},)"
      R"("r0":{"control_id":"AU-2","description":"audit","remediation":"enable it"}},)"
      R"("ruleset":)" +
      std::string(kRuleset) +
      R"(,"pack_name":"baseline","workspace_id":"22222222-3333-4444-8555-666666666666",)"
      R"("tenant_id":"11111111-2222-4333-8444-555555555555","bundle_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"})";
  auto body = read_text<PolicyBundleBody>(shuffled);
  ASSERT_TRUE(body.has_value()) << body.error().message;
  EXPECT_EQ(write_text(*body), full_body());
}

TEST(BundleBodyJson, OptionalMembersReadAsEmptyAndAreStillWritten) {
  // minimal_body has no workspace_id, rule_meta, tests or previous_version; the expected text
  // shows each of them written back in its own place as null, {} or [].
  auto body = read_text<PolicyBundleBody>(minimal_body());
  ASSERT_TRUE(body.has_value()) << body.error().message;
  EXPECT_TRUE(body->tests.empty());
  EXPECT_TRUE(body->rule_meta.empty());
  EXPECT_FALSE(body->workspace_id.has_value());
  EXPECT_FALSE(body->previous_version.has_value());
  EXPECT_EQ(write_text(*body),
            R"({"bundle_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","tenant_id":"11111111-2222-4333-8444-555555555555",)"
            R"("workspace_id":null,"pack_name":"baseline","ruleset":)" +
                std::string(kRuleset) +
                R"(,"rule_meta":{},"controls":[{"control_code":"AC-1","category":"access","title":"Access control"}],)"
                R"("tests":[],"created_at":"2030-01-01T00:00:00Z","publisher":"policy-team","previous_version":null})");
}

TEST(BundleBodyJson, MalformedBodiesAreRefusedWithTheReadersMessage) {
  // Each case removes or replaces one fragment of minimal_body; the helpers record a failure when
  // the fragment is not found, so a case cannot quietly lose its edit.
  auto without = [](std::string_view member_json) {
    std::string text = minimal_body();
    const auto pos = text.find(member_json);
    EXPECT_NE(pos, std::string::npos) << member_json;
    return text.erase(pos, member_json.size());
  };
  auto replaced = [](std::string_view from, std::string_view to) {
    std::string text = minimal_body();
    const auto pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    return text.replace(pos, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The two category cases show that matching is case-sensitive and that the accepted names are
  // listed in table order. The missing rule-meta and test cases insert a whole member in front of
  // controls or created_at. The last case replaces the first action in the text, which lies inside
  // the ruleset's rule, so a malformed action id refuses the whole body.
  const std::vector<Case> cases = {
      {"no controls", without(R"("controls":[{"control_code":"AC-1","category":"access","title":"Access control"}],)"),
       "missing field `controls`"},
      {"unknown category", replaced(R"("category":"access")", R"("category":"identity")"),
       "unknown variant `identity`, expected one of `access`, `authentication`, `device_posture`, `encryption`, "
       "`retention`, `backup`, `monitoring`, `patch_management`, `update_management`, `network_exposure`, "
       "`federation`, `audit`, `privacy`, `deployment`, `incident_response`"},
      {"category in display form", replaced(R"("category":"access")", R"("category":"Access")"),
       "unknown variant `Access`, expected one of `access`, `authentication`, `device_posture`, `encryption`, "
       "`retention`, `backup`, `monitoring`, `patch_management`, `update_management`, `network_exposure`, "
       "`federation`, `audit`, `privacy`, `deployment`, `incident_response`"},
      {"rule meta without remediation",
       replaced(R"("controls":)", R"("rule_meta":{"r1":{"control_id":"AC-1","description":"d"}},"controls":)"),
       "missing field `remediation`"},
      {"test without input",
       replaced(R"("created_at":)",
                R"("tests":[{"name":"t","action":"vellari:consent.grant","expected_decision":"allow"}],"created_at":)"),
       "missing field `input`"},
      {"ruleset with a bad action",
       replaced(R"("action":"vellari:consent.grant")", R"("action":"vellari")"),
       "validation failed: policy action id \"vellari\" must be \"<product>:<action.path>\""},
  };
  // SCOPED_TRACE tags each failure with the case name; ASSERT_FALSE stops the test at the first
  // case that reads successfully, before error() is taken.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = read_text<PolicyBundleBody>(c.text);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error().message, c.expected);
  }
}

}  // namespace
