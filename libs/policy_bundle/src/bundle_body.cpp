/*
 * Reads and writes the JSON form of a policy bundle body and the records inside it: rule metadata,
 * embedded tests, and the map from rule id to metadata. Each record codec passes its value to
 * read_record or write_record together with a constexpr field table. That table alone fixes which
 * members a record has, whether each is required, nullable or defaulted, and the order they are
 * written in. The map codec is the only one written by hand, because its member names are rule ids
 * rather than fixed fields; it hands every value to the RuleMeta codec.
 */
#include "policy_bundle/bundle_body.hpp"

#include <string_view>
#include <utility>

#include "contracts/json_record.hpp"

namespace zz::contracts::json {

using zz::policy_bundle::PolicyBundleBody;
using zz::policy_bundle::PolicyTest;
using zz::policy_bundle::RuleMeta;
using zz::policy_bundle::RuleMetaMap;

namespace {

constexpr auto rule_meta_fields = record_fields<RuleMeta>(
    "struct RuleMeta", "RuleMeta", required("control_id", &RuleMeta::control_id),
    required("description", &RuleMeta::description), required("remediation", &RuleMeta::remediation));

constexpr auto test_fields = record_fields<PolicyTest>(
    "struct PolicyTest", "PolicyTest", required("name", &PolicyTest::name), required("input", &PolicyTest::input),
    required("action", &PolicyTest::action), required("expected_decision", &PolicyTest::expected_decision),
    nullable("expect_rule", &PolicyTest::expect_rule));

// The order of this table is the written order: a body whose members arrive in any order is
// written back with bundle_id first and previous_version last. An absent defaulted member reads as
// empty and is written as {} or []. An absent nullable member reads as an empty optional and is
// written as null.
constexpr auto body_fields = record_fields<PolicyBundleBody>(
    "struct PolicyBundleBody", "PolicyBundleBody", required("bundle_id", &PolicyBundleBody::bundle_id),
    required("tenant_id", &PolicyBundleBody::tenant_id), nullable("workspace_id", &PolicyBundleBody::workspace_id),
    required("pack_name", &PolicyBundleBody::pack_name), required("ruleset", &PolicyBundleBody::ruleset),
    defaulted("rule_meta", &PolicyBundleBody::rule_meta), required("controls", &PolicyBundleBody::controls),
    defaulted("tests", &PolicyBundleBody::tests), required("created_at", &PolicyBundleBody::created_at),
    required("publisher", &PolicyBundleBody::publisher),
    nullable("previous_version", &PolicyBundleBody::previous_version));

}  // namespace

Read<RuleMetaMap> Codec<RuleMetaMap>::read(const Value& v) {
  if (!v.IsObject()) return std::unexpected(invalid_type(v, "a map"));
  RuleMetaMap out;
  for (const auto& member : v.GetObject()) {
    // A value that does not read as a RuleMeta ends the map read with that record's error, as the
    // body test's case of rule meta without remediation shows.
    auto meta = ZZ_TRY(Codec<RuleMeta>::read(member.value));
    // If one object repeats a rule id, insert_or_assign keeps the later entry.
    out.insert_or_assign(std::string(member.name.GetString(), member.name.GetStringLength()), std::move(meta));
  }
  return out;
}

Value Codec<RuleMetaMap>::write(const RuleMetaMap& rule_meta, Allocator& alloc) {
  Value object(rapidjson::kObjectType);
  // Entries are written in the map's iteration order; the shuffled-order body test shows r0
  // written before r1 even though the input gave r1 first.
  for (const auto& [rule_id, meta] : rule_meta) {
    object.AddMember(string_value(rule_id, alloc), Codec<RuleMeta>::write(meta, alloc), alloc);
  }
  return object;
}

Read<RuleMeta> Codec<RuleMeta>::read(const Value& v) { return read_record(v, rule_meta_fields); }
Value Codec<RuleMeta>::write(const RuleMeta& meta, Allocator& alloc) {
  return write_record(meta, rule_meta_fields, alloc);
}

Read<PolicyTest> Codec<PolicyTest>::read(const Value& v) { return read_record(v, test_fields); }
Value Codec<PolicyTest>::write(const PolicyTest& test, Allocator& alloc) {
  return write_record(test, test_fields, alloc);
}

Read<PolicyBundleBody> Codec<PolicyBundleBody>::read(const Value& v) { return read_record(v, body_fields); }
Value Codec<PolicyBundleBody>::write(const PolicyBundleBody& body, Allocator& alloc) {
  return write_record(body, body_fields, alloc);
}

}  // namespace zz::contracts::json
