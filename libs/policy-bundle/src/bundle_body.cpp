/*
 * JSON codecs for the body of a policy bundle and its parts: per-rule metadata, embedded policy
 * tests, and the body itself. Each read opens the object with the list of field names it knows,
 * then reads the fields in a fixed order, and ZZ_TRY returns the first failure. Each write builds
 * the same fields in the same order through ObjectBuilder, and optional members go through
 * nullable. The rule_meta map is read and written by local helpers, because it is a JSON object
 * keyed by rule id rather than a record.
 */
#include "policy_bundle/bundle_body.hpp"

#include <string_view>
#include <utility>

namespace tandrel_contracts::json {

using zorvane_bundle::PolicyBundleBody;
using zorvane_bundle::PolicyTest;
using zorvane_bundle::RuleMeta;
using zorvane_bundle::RuleMetaMap;

namespace {

// A key given twice keeps its last value, as every other map of the system does.
Read<RuleMetaMap> read_rule_meta(const ObjectReader& object) {
  // A missing rule_meta reads as an empty map, and a value that is not an object fails with
  // invalid_type "a map". The first entry whose value is not a valid RuleMeta ends the whole read.
  const Value* v = object.find("rule_meta");
  if (v == nullptr) return RuleMetaMap{};
  if (!v->IsObject()) return std::unexpected(invalid_type(*v, "a map"));
  RuleMetaMap out;
  for (const auto& member : v->GetObject()) {
    auto meta = ZZ_TRY(Codec<RuleMeta>::read(member.value));
    // Uses the name's stored length rather than stopping at a NUL, so the map key keeps the full
    // JSON string.
    out.insert_or_assign(std::string(member.name.GetString(), member.name.GetStringLength()), std::move(meta));
  }
  return out;
}

// The object is always written, even when it is empty, so a body read without rule_meta writes
// back "rule_meta": {}.
Value write_rule_meta(const RuleMetaMap& rule_meta, Allocator& alloc) {
  Value object(rapidjson::kObjectType);
  for (const auto& [rule_id, meta] : rule_meta) {
    object.AddMember(string_value(rule_id, alloc), Codec<RuleMeta>::write(meta, alloc), alloc);
  }
  return object;
}

}  // namespace

Read<RuleMeta> Codec<RuleMeta>::read(const Value& v) {
  // All three RuleMeta fields are required strings.
  const auto object = ZZ_TRY(ObjectReader::open(v, "struct RuleMeta", {"control_id", "description", "remediation"}));
  auto control_id = ZZ_TRY(object.required<std::string>("control_id"));
  auto description = ZZ_TRY(object.required<std::string>("description"));
  auto remediation = ZZ_TRY(object.required<std::string>("remediation"));
  return RuleMeta{
      .control_id = std::move(control_id),
      .description = std::move(description),
      .remediation = std::move(remediation),
  };
}

Value Codec<RuleMeta>::write(const RuleMeta& meta, Allocator& alloc) {
  return ObjectBuilder(alloc)
      .field("control_id", meta.control_id)
      .field("description", meta.description)
      .field("remediation", meta.remediation)
      .build();
}

Read<PolicyTest> Codec<PolicyTest>::read(const Value& v) {
  const auto object = ZZ_TRY(ObjectReader::open(v, "struct PolicyTest",
                                                {"name", "input", "action", "expected_decision", "expect_rule"}));
  auto name = ZZ_TRY(object.required<std::string>("name"));
  auto input = ZZ_TRY(object.required<tandrel_policy::PolicyInput>("input"));
  auto action = ZZ_TRY(object.required<tandrel_policy::PolicyActionId>("action"));
  auto expected_decision = ZZ_TRY(object.required<tandrel_policy::Decision>("expected_decision"));
  // Only expect_rule may be missing; write emits it through nullable.
  auto expect_rule = ZZ_TRY(object.optional<std::string>("expect_rule"));
  return PolicyTest{
      .name = std::move(name),
      .input = std::move(input),
      .action = std::move(action),
      .expected_decision = expected_decision,
      .expect_rule = std::move(expect_rule),
  };
}

Value Codec<PolicyTest>::write(const PolicyTest& test, Allocator& alloc) {
  return ObjectBuilder(alloc)
      .field("name", test.name)
      .field("input", test.input)
      .field("action", test.action)
      .field("expected_decision", test.expected_decision)
      .nullable("expect_rule", test.expect_rule)
      .build();
}

Read<PolicyBundleBody> Codec<PolicyBundleBody>::read(const Value& v) {
  const auto object = ZZ_TRY(ObjectReader::open(
      v, "struct PolicyBundleBody",
      {"bundle_id", "tenant_id", "workspace_id", "pack_name", "ruleset", "rule_meta", "controls", "tests",
       "created_at", "publisher", "previous_version"}));
  auto bundle_id = ZZ_TRY(object.required<Uuid>("bundle_id"));
  auto tenant_id = ZZ_TRY(object.required<TenantId>("tenant_id"));
  // workspace_id and previous_version are optional, and tests defaults to an empty list, so a body
  // with no "tests" reads as no tests and writes back "tests": [].
  auto workspace_id = ZZ_TRY(object.optional<WorkspaceId>("workspace_id"));
  auto pack_name = ZZ_TRY(object.required<std::string>("pack_name"));
  auto ruleset = ZZ_TRY(object.required<tandrel_policy::PolicyRuleset>("ruleset"));
  auto rule_meta = ZZ_TRY(read_rule_meta(object));
  auto controls = ZZ_TRY(object.required<std::vector<zorvane_bundle::ControlRef>>("controls"));
  auto tests = ZZ_TRY(object.defaulted<std::vector<PolicyTest>>("tests", {}));
  auto created_at = ZZ_TRY(object.required<Timestamp>("created_at"));
  auto publisher = ZZ_TRY(object.required<std::string>("publisher"));
  auto previous_version = ZZ_TRY(object.optional<std::string>("previous_version"));
  return PolicyBundleBody{
      .bundle_id = bundle_id,
      .tenant_id = tenant_id,
      .workspace_id = workspace_id,
      .pack_name = std::move(pack_name),
      .ruleset = std::move(ruleset),
      .rule_meta = std::move(rule_meta),
      .controls = std::move(controls),
      .tests = std::move(tests),
      .created_at = created_at,
      .publisher = std::move(publisher),
      .previous_version = std::move(previous_version),
  };
}

Value Codec<PolicyBundleBody>::write(const PolicyBundleBody& body, Allocator& alloc) {
  return ObjectBuilder(alloc)
      .field("bundle_id", body.bundle_id)
      .field("tenant_id", body.tenant_id)
      .nullable("workspace_id", body.workspace_id)
      .field("pack_name", body.pack_name)
      .field("ruleset", body.ruleset)
      .raw("rule_meta", write_rule_meta(body.rule_meta, alloc))
      .field("controls", body.controls)
      .field("tests", body.tests)
      .field("created_at", body.created_at)
      .field("publisher", body.publisher)
      .nullable("previous_version", body.previous_version)
      .build();
}

}  // namespace tandrel_contracts::json
