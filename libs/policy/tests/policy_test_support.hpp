#pragma once
// JSON helpers and fixed values shared by the policy tests.

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <string_view>

#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "policy/ruleset.hpp"

namespace tandrel_policy::test_support {

namespace json = tandrel_contracts::json;

// Compact JSON in the value's own member order.
inline std::string compact_in_order(const json::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return {buffer.GetString(), buffer.GetSize()};
}

template <class T>
json::Read<T> read_text(std::string_view text) {
  auto document = json::parse(text);
  EXPECT_TRUE(document.has_value()) << text;
  if (!document) return std::unexpected(document.error());
  return json::read<T>(*document);
}

template <class T>
std::string write_text(const T& value) {
  json::Document document;
  return compact_in_order(json::write(value, document.GetAllocator()));
}

inline tandrel_contracts::Timestamp at(std::string_view rfc3339) {
  auto parsed = tandrel_contracts::Timestamp::from_str(rfc3339);
  EXPECT_TRUE(parsed.has_value()) << rfc3339;
  return *parsed;
}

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

}  // namespace tandrel_policy::test_support
