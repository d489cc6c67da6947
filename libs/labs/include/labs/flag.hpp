#pragma once
// FeatureFlag: a named switch of one experiment, with its values, targeting
// rules and criteria, the construction invariants that keep unsafe flags
// unrepresentable, its lifecycle, JSON form and structured dump.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/dump.hpp"
#include "contracts/enum_table.hpp"
#include "contracts/json.hpp"
#include "contracts/slug.hpp"
#include "labs/errors.hpp"
#include "labs/experiment.hpp"
#include "labs/ids.hpp"
#include "policy/decision.hpp"

namespace zz::labs {

using zz::contracts::Pseudonym;
using zz::contracts::RegionId;
using zz::policy::PolicyActorType;

// Type of a flag's values; JSON "boolean", "percentage", "variant".
enum class FlagKind : std::uint8_t { Boolean, Percentage, Variant };
// The shipped security guarantee a flag stands for; JSON "encryption",
// "authentication", "audit_chain".
enum class GuardedCapability : std::uint8_t { Encryption, Authentication, AuditChain };
// Lifecycle state; JSON "draft", "active", "disabled", "retired".
enum class FlagStatus : std::uint8_t { Draft, Active, Disabled, Retired };
// Deployment environment; JSON "production", "staging", "development", "preview".
enum class EnvironmentTier : std::uint8_t { Production, Staging, Development, Preview };

// Each value's JSON, display and command-line spellings.
inline constexpr zz::contracts::EnumTable<FlagKind, 3> flag_kinds{{
    {FlagKind::Boolean, "boolean", "Boolean", "boolean"},
    {FlagKind::Percentage, "percentage", "Percentage", "percentage"},
    {FlagKind::Variant, "variant", "Variant", "variant"},
}};
inline constexpr zz::contracts::EnumTable<GuardedCapability, 3> guarded_capabilities{{
    {GuardedCapability::Encryption, "encryption", "Encryption", "encryption"},
    {GuardedCapability::Authentication, "authentication", "Authentication", "authentication"},
    {GuardedCapability::AuditChain, "audit_chain", "AuditChain", "audit-chain", "audit_chain"},
}};
inline constexpr zz::contracts::EnumTable<FlagStatus, 4> flag_statuses{{
    {FlagStatus::Draft, "draft", "Draft", "draft"},
    {FlagStatus::Active, "active", "Active", "active"},
    {FlagStatus::Disabled, "disabled", "Disabled", "disabled"},
    {FlagStatus::Retired, "retired", "Retired", "retired"},
}};
inline constexpr zz::contracts::EnumTable<EnvironmentTier, 4> environment_tiers{{
    {EnvironmentTier::Production, "production", "Production", "production"},
    {EnvironmentTier::Staging, "staging", "Staging", "staging"},
    {EnvironmentTier::Development, "development", "Development", "development"},
    {EnvironmentTier::Preview, "preview", "Preview", "preview"},
}};
static_assert(zz::contracts::in_declaration_order(flag_kinds));
static_assert(zz::contracts::in_declaration_order(guarded_capabilities));
static_assert(zz::contracts::in_declaration_order(flag_statuses));
static_assert(zz::contracts::in_declaration_order(environment_tiers));

// Display forms: Boolean, Percentage, Variant; Encryption, Authentication,
// AuditChain; Draft, Active, Disabled, Retired; Production, Staging,
// Development, Preview.
[[nodiscard]] std::string_view display_name(FlagKind kind);
[[nodiscard]] std::string_view display_name(GuardedCapability capability);
[[nodiscard]] std::string_view display_name(FlagStatus status);
[[nodiscard]] std::string_view display_name(EnvironmentTier environment);

// Snake-case names used in every stored document.
[[nodiscard]] std::string_view json_name(FlagKind kind);
[[nodiscard]] std::string_view json_name(GuardedCapability capability);
[[nodiscard]] std::string_view json_name(FlagStatus status);
[[nodiscard]] std::string_view json_name(EnvironmentTier environment);

// The largest percentage a flag value or rollout may hold.
inline constexpr std::uint8_t max_percentage = 100;

// "percentage {n} out of range 0..=100": the report for a percentage above 100.
[[nodiscard]] std::string percentage_out_of_range_text(unsigned n);

// One value a flag serves: Bool, Percentage (0 to 100) or a variant name.
class FlagValue {
 public:
  [[nodiscard]] static FlagValue boolean(bool on) { return FlagValue(Held(std::in_place_index<0>, on)); }
  // `percent` must be at most max_percentage (the readers and parsers check it).
  [[nodiscard]] static FlagValue percentage(std::uint8_t percent) {
    return FlagValue(Held(std::in_place_index<1>, percent));
  }
  [[nodiscard]] static FlagValue variant(std::string name) {
    return FlagValue(Held(std::in_place_index<2>, std::move(name)));
  }
  // The off value of a kind: Bool(false), Percentage(0); none for variant.
  [[nodiscard]] static std::optional<FlagValue> off(FlagKind kind);

  [[nodiscard]] FlagKind kind() const { return static_cast<FlagKind>(held_.index()); }
  // The carried value; nullptr when the value is of another kind.
  [[nodiscard]] const bool* as_bool() const { return std::get_if<0>(&held_); }
  [[nodiscard]] const std::uint8_t* as_percentage() const { return std::get_if<1>(&held_); }
  [[nodiscard]] const std::string* as_variant() const { return std::get_if<2>(&held_); }

  // Bool(true), Percentage(25), Variant("name") with the name's quotes and
  // backslashes escaped.
  [[nodiscard]] std::string display() const;

  friend bool operator==(const FlagValue&, const FlagValue&) = default;

 private:
  using Held = std::variant<bool, std::uint8_t, std::string>;
  explicit FlagValue(Held held) : held_(std::move(held)) {}
  Held held_;
};

// The eight targeting criteria. The identifier lists are sets: ascending, no
// repeats (make them with the constructors of EligibilityCriteria).
struct TenantIn {
  std::vector<TenantId> tenants;
  friend bool operator==(const TenantIn&, const TenantIn&) = default;
};
struct WorkspaceIn {
  std::vector<WorkspaceId> workspaces;
  friend bool operator==(const WorkspaceIn&, const WorkspaceIn&) = default;
};
struct EnvironmentIs {
  EnvironmentTier environment;
  friend bool operator==(const EnvironmentIs&, const EnvironmentIs&) = default;
};
struct RegionIs {
  RegionId region;
  friend bool operator==(const RegionIs&, const RegionIs&) = default;
};
struct RoleIs {
  PolicyActorType role;
  friend bool operator==(const RoleIs&, const RoleIs&) = default;
};
struct ExplicitAllow {
  std::vector<Pseudonym> subjects;
  friend bool operator==(const ExplicitAllow&, const ExplicitAllow&) = default;
};
struct ExplicitDeny {
  std::vector<Pseudonym> subjects;
  friend bool operator==(const ExplicitDeny&, const ExplicitDeny&) = default;
};
struct PercentageRollout {
  std::uint8_t percentage;  // at most max_percentage
  friend bool operator==(const PercentageRollout&, const PercentageRollout&) = default;
};

// Who a rule applies to: exactly one criterion. JSON: an object with one member
// named after the form (tenant_in, workspace_in, environment_is, region_is,
// role_is, explicit_allow, explicit_deny, percentage_rollout).
struct EligibilityCriteria {
  std::variant<TenantIn, WorkspaceIn, EnvironmentIs, RegionIs, RoleIs, ExplicitAllow, ExplicitDeny, PercentageRollout>
      form;

  // The set forms, sorted with repeats collapsed.
  [[nodiscard]] static EligibilityCriteria tenant_in(std::vector<TenantId> tenants);
  [[nodiscard]] static EligibilityCriteria workspace_in(std::vector<WorkspaceId> workspaces);
  [[nodiscard]] static EligibilityCriteria explicit_allow(std::vector<Pseudonym> subjects);
  [[nodiscard]] static EligibilityCriteria explicit_deny(std::vector<Pseudonym> subjects);
  [[nodiscard]] static EligibilityCriteria environment_is(EnvironmentTier environment) { return {EnvironmentIs{environment}}; }
  [[nodiscard]] static EligibilityCriteria region_is(RegionId region) { return {RegionIs{std::move(region)}}; }
  [[nodiscard]] static EligibilityCriteria role_is(PolicyActorType role) { return {RoleIs{role}}; }
  // `percent` must be at most max_percentage.
  [[nodiscard]] static EligibilityCriteria percentage_rollout(std::uint8_t percent) {
    return {PercentageRollout{percent}};
  }

  friend bool operator==(const EligibilityCriteria&, const EligibilityCriteria&) = default;
};

// A targeting rule: when `criteria` applies, the flag serves `outcome`.
struct EligibilityRule {
  std::string name;  // unique among the flag's rules (byte comparison)
  EligibilityCriteria criteria;
  FlagValue outcome;

  friend bool operator==(const EligibilityRule&, const EligibilityRule&) = default;
};

// One feature flag. Every stored flag satisfies validate_flag with its rules.
struct FeatureFlag {
  FlagId flag_id;
  TenantId tenant_id;
  WorkspaceId workspace_id;
  ExperimentId experiment_id;
  std::string flag_key;     // free text
  std::string description;  // free text
  RiskLevel risk_level;
  std::optional<GuardedCapability> guarded_capability;
  FlagKind kind;
  std::vector<std::string> variants;  // a set: ascending byte order, no repeats
  FlagValue default_value;
  std::vector<EligibilityRule> rules;  // in evaluation order
  bool kill_switch_engaged = false;
  FlagStatus status;
  Timestamp created_at;
  Timestamp updated_at;  // the last change

  // A new draft flag with a fresh id, no rules and the kill switch clear,
  // created and updated at `now`; `variants` is made a set. Fails with the first
  // violated invariant.
  [[nodiscard]] static std::expected<FeatureFlag, ContractError> create(
      TenantId tenant_id, WorkspaceId workspace_id, ExperimentId experiment_id, std::string flag_key,
      std::string description, RiskLevel risk_level, std::optional<GuardedCapability> guarded_capability,
      FlagKind kind, std::vector<std::string> variants, FlagValue default_value, Timestamp now);

  // The enable transition: draft or disabled -> active.
  [[nodiscard]] std::expected<void, ContractError> activate(Timestamp now);
  // Active -> disabled.
  [[nodiscard]] std::expected<void, ContractError> disable(Timestamp now);
  // Draft, active or disabled -> retired.
  [[nodiscard]] std::expected<void, ContractError> retire(Timestamp now);
  // Each transition moves updated_at to `now`; one not allowed from the current
  // status fails with IllegalFlagTransition and changes nothing.

  // Appends `rule` if the flag with its rules plus `rule` passes validate_flag,
  // and moves updated_at; otherwise fails with the first violation and keeps
  // the rules as they were. The status is not consulted.
  [[nodiscard]] std::expected<void, ContractError> add_rule(EligibilityRule rule, Timestamp now);

  friend bool operator==(const FeatureFlag&, const FeatureFlag&) = default;
};

// Sorts `names` in ascending byte order and drops repeats.
[[nodiscard]] std::vector<std::string> variant_set(std::vector<std::string> names);

// The construction invariants, in order: default's kind; variant kind has
// variants and a declared default; each rule's name unique, outcome's kind,
// outcome declared; a guarded flag is security-relevant, boolean, defaults to
// true and every rule serves true; otherwise a security-relevant flag is not
// variant-kind and defaults to off. Reports the first violation. `variants`
// must be a set (ascending, no repeats).
[[nodiscard]] std::expected<void, ContractError> validate_flag(FlagKind kind, const std::vector<std::string>& variants,
                                                               const FlagValue& default_value, RiskLevel risk_level,
                                                               std::optional<GuardedCapability> guarded_capability,
                                                               const std::vector<EligibilityRule>& rules);
// validate_flag on the flag's own fields.
[[nodiscard]] std::expected<void, ContractError> validate_flag(const FeatureFlag& flag);

// The structured dumps: a flag (type name FeatureFlag, members in record order),
// a rule, a criterion (TenantIn({...}), ...) and a value (Bool(true),
// Percentage(Percentage(25)), Variant(Slug(name))).
[[nodiscard]] zz::contracts::DumpNode dump(const FeatureFlag& flag);
[[nodiscard]] zz::contracts::DumpNode dump(const EligibilityRule& rule);
[[nodiscard]] zz::contracts::DumpNode dump(const EligibilityCriteria& criteria);
[[nodiscard]] zz::contracts::DumpNode dump(const FlagValue& value);

}  // namespace zz::labs

namespace zz::contracts::json {

// JSON names; any other string is an unknown variant.
template <>
struct Codec<zz::labs::FlagKind> {
  static Read<zz::labs::FlagKind> read(const Value& v);
  static Value write(zz::labs::FlagKind kind, Allocator& alloc);
};
template <>
struct Codec<zz::labs::GuardedCapability> {
  static Read<zz::labs::GuardedCapability> read(const Value& v);
  static Value write(zz::labs::GuardedCapability capability, Allocator& alloc);
};
template <>
struct Codec<zz::labs::FlagStatus> {
  static Read<zz::labs::FlagStatus> read(const Value& v);
  static Value write(zz::labs::FlagStatus status, Allocator& alloc);
};
template <>
struct Codec<zz::labs::EnvironmentTier> {
  static Read<zz::labs::EnvironmentTier> read(const Value& v);
  static Value write(zz::labs::EnvironmentTier environment, Allocator& alloc);
};

// {"bool": true}, {"percentage": 25}, {"variant": "name"}; a percentage above
// 100 reads as "percentage {n} out of range 0..=100".
template <>
struct Codec<zz::labs::FlagValue> {
  static Read<zz::labs::FlagValue> read(const Value& v);
  static Value write(const zz::labs::FlagValue& value, Allocator& alloc);
};

// One member named after the form; identifier lists read as sets and are
// written ascending; a region must pass the slug rules.
template <>
struct Codec<zz::labs::EligibilityCriteria> {
  static Read<zz::labs::EligibilityCriteria> read(const Value& v);
  static Value write(const zz::labs::EligibilityCriteria& criteria, Allocator& alloc);
};

// name, criteria, outcome; all required.
template <>
struct Codec<zz::labs::EligibilityRule> {
  static Read<zz::labs::EligibilityRule> read(const Value& v);
  static Value write(const zz::labs::EligibilityRule& rule, Allocator& alloc);
  static void emit(const zz::labs::EligibilityRule& rule, Emitter& out);
};

// Members in record order; guarded_capability left out when unset. Reading
// takes an absent or null guarded_capability as unset, absent variants and
// rules as empty, an absent kill_switch_engaged as false, collapses repeated
// variants, and refuses a flag that fails validate_flag with its text.
template <>
struct Codec<zz::labs::FeatureFlag> {
  static Read<zz::labs::FeatureFlag> read(const Value& v);
  static Value write(const zz::labs::FeatureFlag& flag, Allocator& alloc);
  static void emit(const zz::labs::FeatureFlag& flag, Emitter& out);
};

}  // namespace zz::contracts::json
