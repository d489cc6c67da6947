/*
 * Models feature flags: their values, eligibility criteria, validation, status lifecycle and debug
 * dump. Id and variant-name lists pass through as_set into sorted, duplicate-free vectors so other
 * code can binary search them. validate_flag is the central rule check: value kinds must agree,
 * variants must be declared, and rule names must be unique. A guarded capability forces boolean
 * true everywhere, and an unguarded security-relevant flag must default to off. create and
 * add_rule both run it, and add_rule undoes the rule if the check fails.
 */
#include "labs/flag.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "contracts/json_enum.hpp"

namespace zz::labs {

using zz::contracts::DumpNode;

namespace {

// Strings sort by operator<, ids by IdOrder; unique then drops adjacent equals, so {b, a, b}
// becomes {a, b}.
template <class T>
std::vector<T> as_set(std::vector<T> items) {
  if constexpr (std::is_same_v<T, std::string>) {
    std::sort(items.begin(), items.end());
  } else {
    std::sort(items.begin(), items.end(), IdOrder{});
  }
  items.erase(std::unique(items.begin(), items.end()), items.end());
  return items;
}

// Needs variants sorted, which variant_set guarantees for flags built through create.
bool declared(const std::vector<std::string>& variants, const std::string& name) {
  return std::binary_search(variants.begin(), variants.end(), name);
}

}  // namespace

std::string_view display_name(FlagKind kind) { return zz::contracts::enum_row(kind, flag_kinds).display; }
std::string_view display_name(GuardedCapability capability) {
  return zz::contracts::enum_row(capability, guarded_capabilities).display;
}
std::string_view display_name(FlagStatus status) { return zz::contracts::enum_row(status, flag_statuses).display; }
std::string_view display_name(EnvironmentTier environment) {
  return zz::contracts::enum_row(environment, environment_tiers).display;
}
std::string_view json_name(FlagKind kind) { return zz::contracts::enum_row(kind, flag_kinds).json; }
std::string_view json_name(GuardedCapability capability) {
  return zz::contracts::enum_row(capability, guarded_capabilities).json;
}
std::string_view json_name(FlagStatus status) { return zz::contracts::enum_row(status, flag_statuses).json; }
std::string_view json_name(EnvironmentTier environment) {
  return zz::contracts::enum_row(environment, environment_tiers).json;
}

std::string percentage_out_of_range_text(unsigned n) {
  return "percentage " + std::to_string(n) + " out of range 0..=100";
}

// The off value is false for Boolean and 0 for Percentage; Variant has none, so nullopt.
std::optional<FlagValue> FlagValue::off(FlagKind kind) {
  switch (kind) {
    case FlagKind::Boolean: return boolean(false);
    case FlagKind::Percentage: return percentage(0);
    case FlagKind::Variant: break;
  }
  return std::nullopt;
}

// Variant names escape quotes and backslashes, so a"b prints as Variant("a\"b").
std::string FlagValue::display() const {
  if (const bool* on = as_bool()) return *on ? "Bool(true)" : "Bool(false)";
  if (const std::uint8_t* percent = as_percentage()) return "Percentage(" + std::to_string(*percent) + ")";
  std::string out = "Variant(\"";
  for (const char c : *as_variant()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

EligibilityCriteria EligibilityCriteria::tenant_in(std::vector<TenantId> tenants) {
  return {TenantIn{as_set(std::move(tenants))}};
}
EligibilityCriteria EligibilityCriteria::workspace_in(std::vector<WorkspaceId> workspaces) {
  return {WorkspaceIn{as_set(std::move(workspaces))}};
}
EligibilityCriteria EligibilityCriteria::explicit_allow(std::vector<Pseudonym> subjects) {
  return {ExplicitAllow{as_set(std::move(subjects))}};
}
EligibilityCriteria EligibilityCriteria::explicit_deny(std::vector<Pseudonym> subjects) {
  return {ExplicitDeny{as_set(std::move(subjects))}};
}

std::vector<std::string> variant_set(std::vector<std::string> names) { return as_set(std::move(names)); }

std::expected<void, ContractError> validate_flag(FlagKind kind, const std::vector<std::string>& variants,
                                                 const FlagValue& default_value, RiskLevel risk_level,
                                                 std::optional<GuardedCapability> guarded_capability,
                                                 const std::vector<EligibilityRule>& rules) {
  // Every kind mismatch reports the flag's expected kind by display name.
  const auto kind_mismatch = [&] { return std::unexpected(ContractError::flag_kind_mismatch(std::string(display_name(kind)))); };
  if (default_value.kind() != kind) return kind_mismatch();
  if (kind == FlagKind::Variant) {
    if (variants.empty()) return std::unexpected(ContractError::variant_flag_without_variants());
    if (!declared(variants, *default_value.as_variant())) {
      return std::unexpected(ContractError::default_not_declared());
    }
  }
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const EligibilityRule& rule = rules[i];
    // Compares each rule only with earlier ones, so the first repeated name is the one rejected.
    for (std::size_t j = 0; j < i; ++j) {
      if (rules[j].name == rule.name) return std::unexpected(ContractError::duplicate_rule_name());
    }
    if (rule.outcome.kind() != kind) return kind_mismatch();
    if (kind == FlagKind::Variant && !declared(variants, *rule.outcome.as_variant())) {
      return std::unexpected(ContractError::rule_variant_not_declared(rule.name));
    }
  }
  const FlagValue enforced = FlagValue::boolean(true);
  // A guarded flag must be security-relevant and boolean, and both its default and every rule
  // outcome must be true.
  if (guarded_capability) {
    const std::string capability(display_name(*guarded_capability));
    if (risk_level != RiskLevel::SecurityRelevant) {
      return std::unexpected(ContractError::guarded_flag_not_security_relevant());
    }
    if (kind != FlagKind::Boolean || default_value != enforced) {
      return std::unexpected(ContractError::guarded_flag_not_enforced(capability));
    }
    for (const EligibilityRule& rule : rules) {
      if (rule.outcome != enforced) return std::unexpected(ContractError::guarded_rule_not_enforced(rule.name, capability));
    }
  } else if (risk_level == RiskLevel::SecurityRelevant) {
    // Unguarded security-relevant flags cannot be Variant, since there is no off variant, and must
    // default to off: false or 0 percent.
    if (kind == FlagKind::Variant) return std::unexpected(ContractError::security_flag_variant_kind());
    if (default_value != FlagValue::off(kind)) return std::unexpected(ContractError::security_flag_default_on());
  }
  return {};
}

std::expected<void, ContractError> validate_flag(const FeatureFlag& flag) {
  return validate_flag(flag.kind, flag.variants, flag.default_value, flag.risk_level, flag.guarded_capability,
                       flag.rules);
}

// A new flag has no rules, an open kill switch and Draft status; variants are normalised before
// validation so the declared check can binary search.
std::expected<FeatureFlag, ContractError> FeatureFlag::create(
    TenantId tenant_id, WorkspaceId workspace_id, ExperimentId experiment_id, std::string flag_key,
    std::string description, RiskLevel risk_level, std::optional<GuardedCapability> guarded_capability,
    FlagKind kind, std::vector<std::string> variants, FlagValue default_value, Timestamp now) {
  FeatureFlag flag{
      .flag_id = FlagId::generate(),
      .tenant_id = tenant_id,
      .workspace_id = workspace_id,
      .experiment_id = experiment_id,
      .flag_key = std::move(flag_key),
      .description = std::move(description),
      .risk_level = risk_level,
      .guarded_capability = guarded_capability,
      .kind = kind,
      .variants = variant_set(std::move(variants)),
      .default_value = std::move(default_value),
      .rules = {},
      .kill_switch_engaged = false,
      .status = FlagStatus::Draft,
      .created_at = now,
      .updated_at = now,
  };
  ZZ_TRY(validate_flag(flag));
  return flag;
}

namespace {

// Refuses without touching the flag, so status and updated_at change only together.
std::expected<void, ContractError> move_to(FeatureFlag& flag, bool allowed, FlagStatus to, Timestamp now) {
  if (!allowed) return std::unexpected(ContractError::illegal_flag_transition());
  flag.status = to;
  flag.updated_at = now;
  return {};
}

}  // namespace

// Draft or Disabled can become Active, only Active can be disabled, and anything but Retired can
// retire.
std::expected<void, ContractError> FeatureFlag::activate(Timestamp now) {
  return move_to(*this, status == FlagStatus::Draft || status == FlagStatus::Disabled, FlagStatus::Active, now);
}
std::expected<void, ContractError> FeatureFlag::disable(Timestamp now) {
  return move_to(*this, status == FlagStatus::Active, FlagStatus::Disabled, now);
}
std::expected<void, ContractError> FeatureFlag::retire(Timestamp now) {
  return move_to(*this, status != FlagStatus::Retired, FlagStatus::Retired, now);
}

// Appends first so validation sees the full rule list, including the duplicate-name check. On
// failure the rule is popped and updated_at is left unchanged.
std::expected<void, ContractError> FeatureFlag::add_rule(EligibilityRule rule, Timestamp now) {
  rules.push_back(std::move(rule));
  auto valid = validate_flag(*this);
  if (!valid) {
    rules.pop_back();
    return valid;
  }
  updated_at = now;
  return {};
}

namespace {

DumpNode dump_percentage(std::uint8_t percent) {
  return DumpNode::variant("Percentage", {DumpNode::leaf(std::to_string(percent))});
}

}  // namespace

DumpNode dump(const FlagValue& value) {
  if (const bool* on = value.as_bool()) return DumpNode::variant("Bool", {DumpNode::boolean(*on)});
  if (const std::uint8_t* percent = value.as_percentage()) {
    // Percentage values reuse dump_percentage for their inner node.
    return DumpNode::variant("Percentage", {dump_percentage(*percent)});
  }
  // Variant names are shown as Slug(name).
  return DumpNode::variant("Variant", {DumpNode::leaf("Slug(" + *value.as_variant() + ")")});
}

namespace {

// Lists each id's debug form in stored order, which is sorted for sets built through as_set.
template <class IdType>
DumpNode dump_id_set(const std::vector<IdType>& ids) {
  std::vector<DumpNode> items;
  items.reserve(ids.size());
  for (const IdType& id : ids) items.push_back(DumpNode::leaf(id.debug()));
  return DumpNode::set(std::move(items));
}

struct CriteriaDump {
  DumpNode operator()(const TenantIn& c) const { return DumpNode::variant("TenantIn", {dump_id_set(c.tenants)}); }
  DumpNode operator()(const WorkspaceIn& c) const {
    return DumpNode::variant("WorkspaceIn", {dump_id_set(c.workspaces)});
  }
  DumpNode operator()(const EnvironmentIs& c) const {
    return DumpNode::variant("EnvironmentIs", {DumpNode::leaf(std::string(display_name(c.environment)))});
  }
  DumpNode operator()(const RegionIs& c) const { return DumpNode::variant("RegionIs", {DumpNode::leaf(c.region.debug())}); }
  DumpNode operator()(const RoleIs& c) const {
    return DumpNode::variant("RoleIs",
                             {DumpNode::leaf(std::string(zz::policy::display_name(c.role)))});
  }
  DumpNode operator()(const ExplicitAllow& c) const {
    return DumpNode::variant("ExplicitAllow", {dump_id_set(c.subjects)});
  }
  DumpNode operator()(const ExplicitDeny& c) const { return DumpNode::variant("ExplicitDeny", {dump_id_set(c.subjects)}); }
  DumpNode operator()(const PercentageRollout& c) const {
    return DumpNode::variant("PercentageRollout", {dump_percentage(c.percentage)});
  }
};

}  // namespace

// One CriteriaDump overload per criterion form renders that form's name and payload.
DumpNode dump(const EligibilityCriteria& criteria) { return std::visit(CriteriaDump{}, criteria.form); }

}  // namespace zz::labs
