#pragma once
// JSON helpers and fixed values shared by the policy tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "test_support/json_text.hpp"
#include "policy/ruleset.hpp"

namespace zz::policy::test_support {

namespace json = zz::contracts::json;
using zz_test::at;
using zz_test::compact_in_order;
using zz_test::read_text;
using zz_test::write_text;

inline constexpr std::string_view kRulesetId = "6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36";

// A ruleset document of product "vellari" with the given rules (raw JSON array
// elements) and extra top-level members (raw, each starting with ",").
inline std::string ruleset_text(const std::string& rules, const std::string& extra = "") {
  return "{\"ruleset_id\":\"" + std::string(kRulesetId) + "\",\"product_id\":\"vellari\",\"version\":3,\"rules\":[" +
         rules + "]" + extra + "}";
}

// Reads a ruleset document, failing the test if it does not read.
inline PolicyRuleset ruleset_of(const std::string& text) {
  auto ruleset = read_text<PolicyRuleset>(text);
  EXPECT_TRUE(ruleset.has_value()) << text << ": " << (ruleset ? "" : ruleset.error().message);
  return ruleset ? *ruleset : read_text<PolicyRuleset>(ruleset_text("")).value();
}

}  // namespace zz::policy::test_support
