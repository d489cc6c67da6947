/*
 * Tests the JSON form of PolicyInput: reading its twelve members, writing them back in record
 * order, and the error texts for malformed documents. A full document round-trips byte for byte.
 * Map keys keep byte order, so "Z" comes before "a", empty fact values survive, and requested_at
 * keeps its fractional second. Absent facts and context read as empty maps and are still written,
 * and unknown members are dropped.
 */
#include <gtest/gtest.h>

#include <string>

#include "policy/input.hpp"
#include "policy_test_support.hpp"

namespace zz::policy {
namespace {

using test_support::read_text;
using test_support::write_text;

// The eight leading members every case shares, without a closing brace; each case appends the
// remaining members and the brace.
const std::string kHead =
    "{\"tenant_id\":\"11111111-2222-4333-8444-555555555555\",\"workspace_id\":\"22222222-3333-4444-8555-666666666666\","
    "\"product_id\":\"vellari\",\"resource_type\":\"experiment\",\"resource_id\":\"e-1\",\"actor_type\":\"system\","
    "\"actor_id\":\"a-1\",\"action\":\"vellari:consent.grant\"";

TEST(PolicyInputJsonTest, AllTwelveMembersAreWrittenInRecordOrder) {
  // 65535 is the largest u16 and is accepted.
  const std::string text = kHead +
                           ",\"facts\":{\"Z\":\"1\",\"a\":\"\"},\"context\":{\"ip\":\"10.0.0.1\"},"
                           "\"requested_at\":\"2030-01-01T00:00:00.5Z\",\"schema_version\":65535}";
  auto input = read_text<PolicyInput>(text);
  ASSERT_TRUE(input.has_value()) << input.error().message;
  EXPECT_EQ(input->actor_type, PolicyActorType::System);
  EXPECT_EQ(input->facts.at("a"), "");
  EXPECT_EQ(write_text(*input), text);

  // Absent maps read as empty and are still written; unknown members are ignored.
  auto bare = read_text<PolicyInput>(kHead + ",\"requested_at\":\"2030-01-01T00:00:00Z\",\"schema_version\":1,"
                                             "\"extra\":{\"x\":1.5}}");
  // A requested_at without a fraction is written back without one.
  ASSERT_TRUE(bare.has_value()) << bare.error().message;
  EXPECT_EQ(write_text(*bare),
            kHead + ",\"facts\":{},\"context\":{},\"requested_at\":\"2030-01-01T00:00:00Z\",\"schema_version\":1}");
}

TEST(PolicyInputJsonTest, MalformedInputsAreRefused) {
  const std::string tail = ",\"requested_at\":\"2030-01-01T00:00:00Z\",\"schema_version\":1}";
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // A missing required member is named in the error. A map value of the wrong type reports the
  // value and the expected type. 65536, one above the u16 maximum, is reported as an invalid value
  // rather than a type error.
  const Case cases[] = {
      {"no schema_version", kHead + ",\"requested_at\":\"2030-01-01T00:00:00Z\"}", "missing field `schema_version`"},
      {"no requested_at", kHead + ",\"schema_version\":1}", "missing field `requested_at`"},
      {"no action", "{\"tenant_id\":\"11111111-2222-4333-8444-555555555555\","
                    "\"workspace_id\":\"22222222-3333-4444-8555-666666666666\",\"product_id\":\"vellari\","
                    "\"resource_type\":\"experiment\",\"resource_id\":\"e-1\",\"actor_type\":\"system\","
                    "\"actor_id\":\"a-1\"" + tail,
       "missing field `action`"},
      {"fact value not a string", kHead + ",\"facts\":{\"n\":5}" + tail,
       "invalid type: integer `5`, expected a string"},
      {"context not a map", kHead + ",\"context\":\"x\"" + tail, "invalid type: string \"x\", expected a map"},
      {"schema_version beyond u16", kHead + ",\"requested_at\":\"2030-01-01T00:00:00Z\",\"schema_version\":65536}",
       "invalid value: integer `65536`, expected u16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_text<PolicyInput>(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.message);
  }
}

}  // namespace
}  // namespace zz::policy
