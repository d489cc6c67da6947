/*
 * Tests the name tables of Decision and PolicyActorType: each value's snake_case JSON name,
 * Decision's display name, and that permits is true only for Allow and Warn. Each value is written
 * to JSON and read back. An unknown name fails with a message listing every accepted name in
 * declaration order, which also pins how many variants exist.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_support/json_text.hpp"
#include "policy/decision.hpp"

namespace zz::policy {
namespace {

namespace json = zz::contracts::json;

using zz_test::read_text;
using zz_test::write_sorted_text;

TEST(DecisionTest, NamesRoundTripAndOnlyAllowAndWarnPermit) {
  struct Case {
    Decision decision;
    std::string json;
    std::string display;
    bool permits;
  };
  // Display names are the CamelCase spellings; JSON names are the snake_case ones.
  const Case cases[] = {
      {Decision::Allow, "allow", "Allow", true},
      {Decision::Deny, "deny", "Deny", false},
      {Decision::Warn, "warn", "Warn", true},
      {Decision::RequireApproval, "require_approval", "RequireApproval", false},
      {Decision::RequireReauthentication, "require_reauthentication", "RequireReauthentication", false},
      {Decision::RequireException, "require_exception", "RequireException", false},
      {Decision::Pass, "pass", "Pass", false},
      {Decision::Fail, "fail", "Fail", false},
      {Decision::NotApplicable, "not_applicable", "NotApplicable", false},
      {Decision::Unknown, "unknown", "Unknown", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_name(c.decision), c.json);
    EXPECT_EQ(display_name(c.decision), c.display);
    EXPECT_EQ(permits(c.decision), c.permits);
    // A bare enum is written as just its quoted JSON name.
    EXPECT_EQ(write_sorted_text(c.decision), "\"" + c.json + "\"");
    auto back = read_text<Decision>("\"" + c.json + "\"");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.decision);
  }
}

TEST(DecisionTest, UnknownNameListsAllTen) {
  // Reading is case-sensitive: the display name "Allow" is not accepted as JSON.
  auto r = read_text<Decision>("\"Allow\"");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "unknown variant `Allow`, expected one of `allow`, `deny`, `warn`, `require_approval`, "
            "`require_reauthentication`, `require_exception`, `pass`, `fail`, `not_applicable`, `unknown`");
}

TEST(PolicyActorTypeTest, NamesRoundTripAndUnknownNameListsAllEight) {
  const std::pair<PolicyActorType, std::string> cases[] = {
      {PolicyActorType::User, "user"},       {PolicyActorType::Administrator, "administrator"},
      {PolicyActorType::Device, "device"},   {PolicyActorType::Service, "service"},
      {PolicyActorType::Product, "product"}, {PolicyActorType::FederationPeer, "federation_peer"},
      {PolicyActorType::System, "system"},   {PolicyActorType::Unknown, "unknown"},
  };
  for (const auto& [actor, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(json_name(actor), name);
    auto back = read_text<PolicyActorType>("\"" + name + "\"");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, actor);
    EXPECT_EQ(write_sorted_text(actor), "\"" + name + "\"");
  }
  // Only the exact listed names parse; a shortened name like "admin" is refused.
  auto r = read_text<PolicyActorType>("\"admin\"");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "unknown variant `admin`, expected one of `user`, `administrator`, `device`, `service`, `product`, "
            "`federation_peer`, `system`, `unknown`");
}

}  // namespace
}  // namespace zz::policy
