#pragma once
// PolicyBundleBody: the signed content of a policy bundle published by the
// policy service, with its per-rule documentation, the controls the pack
// implements and the test cases published with it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contracts/ids.hpp"
#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "policy/action_id.hpp"
#include "policy/decision.hpp"
#include "policy/input.hpp"
#include "policy/ruleset.hpp"
#include "policy_bundle/control.hpp"

namespace zz::policy_bundle {

// Documentation of one rule of the pack.
struct RuleMeta {
  std::string control_id;
  std::string description;
  std::string remediation;

  friend bool operator==(const RuleMeta&, const RuleMeta&) = default;
};

// A test case published with the pack. Verification carries it unchanged and
// never runs it.
struct PolicyTest {
  std::string name;
  zz::policy::PolicyInput input;
  zz::policy::PolicyActionId action;
  zz::policy::Decision expected_decision;
  std::optional<std::string> expect_rule;  // the rule expected to match, if any

  friend bool operator==(const PolicyTest&, const PolicyTest&) = default;
};

// Rule documentation by rule id; ids ordered byte-wise.
using RuleMetaMap = std::map<std::string, RuleMeta>;

struct PolicyBundleBody {
  zz::contracts::Uuid bundle_id;
  zz::contracts::TenantId tenant_id;
  std::optional<zz::contracts::WorkspaceId> workspace_id;  // set when the bundle is workspace-specific
  std::string pack_name;
  zz::policy::PolicyRuleset ruleset;  // the ruleset that decides
  RuleMetaMap rule_meta;
  std::vector<ControlRef> controls;
  std::vector<PolicyTest> tests;
  zz::contracts::Timestamp created_at;  // when the bundle was built
  std::string publisher;
  std::optional<std::string> previous_version;  // the version this bundle replaces

  friend bool operator==(const PolicyBundleBody&, const PolicyBundleBody&) = default;
};

}  // namespace zz::policy_bundle

namespace zz::contracts::json {

// control_id, description, remediation in this order; all required.
template <>
struct Codec<zz::policy_bundle::RuleMeta> {
  static Read<zz::policy_bundle::RuleMeta> read(const Value& v);
  static Value write(const zz::policy_bundle::RuleMeta& meta, Allocator& alloc);
};

// name, input, action, expected_decision, expect_rule in this order;
// expect_rule is written as null when unset and read as unset when absent or
// null; the other members are required.
template <>
struct Codec<zz::policy_bundle::PolicyTest> {
  static Read<zz::policy_bundle::PolicyTest> read(const Value& v);
  static Value write(const zz::policy_bundle::PolicyTest& test, Allocator& alloc);
};

// A JSON object of rule id to RuleMeta, written in key order; a key given
// twice keeps its last value, as every other map of the system does.
template <>
struct Codec<zz::policy_bundle::RuleMetaMap> {
  static Read<zz::policy_bundle::RuleMetaMap> read(const Value& v);
  static Value write(const zz::policy_bundle::RuleMetaMap& rule_meta, Allocator& alloc);
};

// All eleven members written in record order, workspace_id and
// previous_version as null when unset, rule_meta in key order. Reading takes
// absent (or null) workspace_id and previous_version as unset and absent
// rule_meta and tests as empty; every other member is required, the first
// missing one in record order being named ("missing field `controls`").
// Unknown members are ignored at every level; the ruleset is read but not
// validated.
template <>
struct Codec<zz::policy_bundle::PolicyBundleBody> {
  static Read<zz::policy_bundle::PolicyBundleBody> read(const Value& v);
  static Value write(const zz::policy_bundle::PolicyBundleBody& body, Allocator& alloc);
};

}  // namespace zz::contracts::json
