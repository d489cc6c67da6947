// Listen addresses, tokens and the bulk answer's entity tag.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve/ofrep.hpp"
#include "serve/service.hpp"

namespace zz::serve {
namespace {

TEST(ListenAddress, ParsesNumericAddressesAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::string shown;  // empty: refused
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:8016", "127.0.0.1:8016", true},
      {"127.1.2.3:0", "127.1.2.3:0", true},
      {"0.0.0.0:80", "0.0.0.0:80", false},
      {"10.0.0.1:65535", "10.0.0.1:65535", false},
      {"[::1]:8016", "[::1]:8016", true},
      {"[::]:8016", "[::]:8016", false},
      {"localhost:8016", "", false},
      {"127.0.0.1", "", false},
      {"127.0.0.1:", "", false},
      {"127.0.0.1:65536", "", false},
      {"127.0.0.1:-1", "", false},
      {"127.0.0.1:80x", "", false},
      {"::1:8016", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = parse_listen_address(c.text);
    if (c.shown.empty()) {
      ASSERT_FALSE(address.has_value());
      EXPECT_EQ(address.error().text(),
                "--listen must be ADDR:PORT with a numeric IPv4 or [IPv6] address and a port 0..65535, got \"" +
                    c.text + "\"");
      continue;
    }
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->to_string(), c.shown);
    EXPECT_EQ(address->is_loopback(), c.loopback);
  }
}

TEST(Token, MustBeALongEnoughB64Token) {
  const std::string base(31, 'a');
  struct Case {
    std::string token;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {base, false},
      {base + "b", true},
      {base + "=", true},  // padding counts toward the length
      {"A-._~+/" + base, true},
      {base + "b==", true},
      {base + "b=a", false},
      {base + " b", false},
      {base + "b\n", false},
      {std::string(40, '='), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(is_acceptable_token(c.token), c.accepted);
  }
}

TEST(BulkAnswer, IfNoneMatchTakesListsWeakTagsAndTheWildcard) {
  const auto copy = make_state_copy(zz::store::ServedState{}, Timestamp::from_unix(0));
  const ContextParser parse = [](const ContextMembers& members) -> std::expected<zz::labs::CohortContext, std::string> {
    return zz::labs::CohortContext{
        .tenant_id = *TenantId::from_str(members.tenant_id),
        .workspace_id = *WorkspaceId::from_str(members.workspace_id),
        .product_id = std::nullopt,
        .environment = zz::labs::EnvironmentTier::Production,
        .region = std::nullopt,
        .role = zz::policy::PolicyActorType::User,
        .version = std::nullopt,
        .subject = *zz::contracts::Pseudonym::from_str(members.targeting_key),
    };
  };
  const EvaluationObserver observe;
  const EvaluationScope scope{*copy, Timestamp::from_unix(0), parse, observe};
  const std::string body =
      R"({"context":{"targetingKey":"5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9","tenantId":"11111111-2222-4333-8444-555555555555","workspaceId":"22222222-3333-4444-8555-666666666666"}})";
  const Answer fresh = evaluate_flags(scope, body, std::nullopt);
  ASSERT_EQ(fresh.status, 200U);
  EXPECT_EQ(fresh.body, R"({"flags":[],"metadata":{"chainSequence":0}})");
  const std::string tag = fresh.etag;
  struct Case {
    std::string header;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {tag, 304},         {"W/" + tag, 304},      {"\"x\", " + tag, 304}, {"*", 304},
      {"\"x\"", 200},     {tag.substr(1), 200},   {"", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const Answer answer = evaluate_flags(scope, body, c.header);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.etag, tag);
    EXPECT_EQ(answer.body, c.status == 304 ? "" : fresh.body);
  }
}

}  // namespace
}  // namespace zz::serve
