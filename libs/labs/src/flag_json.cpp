#include <algorithm>
#include <utility>

#include "contracts/json_enum.hpp"
#include "labs/flag.hpp"
#include "single_member.hpp"

namespace tandrel_contracts::json {

using vellari_engine::EligibilityCriteria;
using vellari_engine::EligibilityRule;
using vellari_engine::EnvironmentTier;
using vellari_engine::FeatureFlag;
using vellari_engine::FlagKind;
using vellari_engine::FlagStatus;
using vellari_engine::FlagValue;
using vellari_engine::GuardedCapability;

namespace {

constexpr EnumNames<3> kind_names{"boolean", "percentage", "variant"};
constexpr EnumNames<3> capability_names{"encryption", "authentication", "audit_chain"};
constexpr EnumNames<4> status_names{"draft", "active", "disabled", "retired"};
constexpr EnumNames<4> environment_names{"production", "staging", "development", "preview"};
constexpr EnumNames<3> value_forms{"bool", "percentage", "variant"};
constexpr EnumNames<8> criteria_forms{"tenant_in",      "workspace_in",   "environment_is", "region_is",
                                      "role_is",        "explicit_allow", "explicit_deny",  "percentage_rollout"};

Read<std::uint8_t> read_percentage(const Value& v) {
  const std::uint8_t percent = ZZ_TRY(Codec<std::uint8_t>::read(v));
  if (percent > vellari_engine::max_percentage) {
    return std::unexpected(JsonError(vellari_engine::percentage_out_of_range_text(percent)));
  }
  return percent;
}

Value single(const char* name, Value value, Allocator& alloc) {
  Value object(rapidjson::kObjectType);
  object.AddMember(rapidjson::StringRef(name), value, alloc);
  return object;
}

template <class IdType>
Value id_array(const std::vector<IdType>& ids, Allocator& alloc) {
  return Codec<std::vector<IdType>>::write(ids, alloc);
}

template <class IdType>
Read<std::vector<IdType>> read_id_set(const Value& v) {
  auto ids = ZZ_TRY(Codec<std::vector<IdType>>::read(v));
  std::sort(ids.begin(), ids.end(), vellari_engine::IdOrder{});
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

Read<FlagKind> Codec<FlagKind>::read(const Value& v) { return read_enum<FlagKind>(v, kind_names); }
Value Codec<FlagKind>::write(FlagKind kind, Allocator& alloc) { return write_enum(kind, kind_names, alloc); }

Read<GuardedCapability> Codec<GuardedCapability>::read(const Value& v) {
  return read_enum<GuardedCapability>(v, capability_names);
}
Value Codec<GuardedCapability>::write(GuardedCapability capability, Allocator& alloc) {
  return write_enum(capability, capability_names, alloc);
}

Read<FlagStatus> Codec<FlagStatus>::read(const Value& v) { return read_enum<FlagStatus>(v, status_names); }
Value Codec<FlagStatus>::write(FlagStatus status, Allocator& alloc) { return write_enum(status, status_names, alloc); }

Read<EnvironmentTier> Codec<EnvironmentTier>::read(const Value& v) {
  return read_enum<EnvironmentTier>(v, environment_names);
}
Value Codec<EnvironmentTier>::write(EnvironmentTier environment, Allocator& alloc) {
  return write_enum(environment, environment_names, alloc);
}

Read<FlagValue> Codec<FlagValue>::read(const Value& v) {
  const auto tagged = ZZ_TRY(vellari_engine::detail::single_member(v, value_forms));
  switch (tagged.form) {
    case 0: return FlagValue::boolean(ZZ_TRY(Codec<bool>::read(*tagged.value)));
    case 1: return FlagValue::percentage(ZZ_TRY(read_percentage(*tagged.value)));
    default: return FlagValue::variant(ZZ_TRY(Codec<std::string>::read(*tagged.value)));
  }
}

Value Codec<FlagValue>::write(const FlagValue& value, Allocator& alloc) {
  if (const bool* on = value.as_bool()) return single("bool", Value(*on), alloc);
  if (const std::uint8_t* percent = value.as_percentage()) {
    return single("percentage", Value(static_cast<unsigned>(*percent)), alloc);
  }
  return single("variant", string_value(*value.as_variant(), alloc), alloc);
}

Read<EligibilityCriteria> Codec<EligibilityCriteria>::read(const Value& v) {
  const auto tagged = ZZ_TRY(vellari_engine::detail::single_member(v, criteria_forms));
  const Value& inner = *tagged.value;
  switch (tagged.form) {
    case 0: return EligibilityCriteria{vellari_engine::TenantIn{ZZ_TRY(read_id_set<TenantId>(inner))}};
    case 1: return EligibilityCriteria{vellari_engine::WorkspaceIn{ZZ_TRY(read_id_set<WorkspaceId>(inner))}};
    case 2: return EligibilityCriteria::environment_is(ZZ_TRY(Codec<EnvironmentTier>::read(inner)));
    case 3: return EligibilityCriteria::region_is(ZZ_TRY(Codec<RegionId>::read(inner)));
    case 4: return EligibilityCriteria::role_is(ZZ_TRY(Codec<vellari_engine::PolicyActorType>::read(inner)));
    case 5: return EligibilityCriteria{vellari_engine::ExplicitAllow{ZZ_TRY(read_id_set<Pseudonym>(inner))}};
    case 6: return EligibilityCriteria{vellari_engine::ExplicitDeny{ZZ_TRY(read_id_set<Pseudonym>(inner))}};
    default: return EligibilityCriteria::percentage_rollout(ZZ_TRY(read_percentage(inner)));
  }
}

namespace {

struct CriteriaWriter {
  Allocator& alloc;
  Value operator()(const vellari_engine::TenantIn& c) const {
    return single("tenant_in", id_array(c.tenants, alloc), alloc);
  }
  Value operator()(const vellari_engine::WorkspaceIn& c) const {
    return single("workspace_in", id_array(c.workspaces, alloc), alloc);
  }
  Value operator()(const vellari_engine::EnvironmentIs& c) const {
    return single("environment_is", Codec<EnvironmentTier>::write(c.environment, alloc), alloc);
  }
  Value operator()(const vellari_engine::RegionIs& c) const {
    return single("region_is", Codec<RegionId>::write(c.region, alloc), alloc);
  }
  Value operator()(const vellari_engine::RoleIs& c) const {
    return single("role_is", Codec<vellari_engine::PolicyActorType>::write(c.role, alloc), alloc);
  }
  Value operator()(const vellari_engine::ExplicitAllow& c) const {
    return single("explicit_allow", id_array(c.subjects, alloc), alloc);
  }
  Value operator()(const vellari_engine::ExplicitDeny& c) const {
    return single("explicit_deny", id_array(c.subjects, alloc), alloc);
  }
  Value operator()(const vellari_engine::PercentageRollout& c) const {
    return single("percentage_rollout", Value(static_cast<unsigned>(c.percentage)), alloc);
  }
};

}  // namespace

Value Codec<EligibilityCriteria>::write(const EligibilityCriteria& criteria, Allocator& alloc) {
  return std::visit(CriteriaWriter{alloc}, criteria.form);
}

Read<EligibilityRule> Codec<EligibilityRule>::read(const Value& v) {
  const auto object = ZZ_TRY(ObjectReader::open(v, "struct EligibilityRule", {"name", "criteria", "outcome"}));
  auto name = ZZ_TRY(object.required<std::string>("name"));
  auto criteria = ZZ_TRY(object.required<EligibilityCriteria>("criteria"));
  auto outcome = ZZ_TRY(object.required<FlagValue>("outcome"));
  return EligibilityRule{.name = std::move(name), .criteria = std::move(criteria), .outcome = std::move(outcome)};
}

Value Codec<EligibilityRule>::write(const EligibilityRule& rule, Allocator& alloc) {
  return ObjectBuilder(alloc)
      .field("name", rule.name)
      .field("criteria", rule.criteria)
      .field("outcome", rule.outcome)
      .build();
}

Read<FeatureFlag> Codec<FeatureFlag>::read(const Value& v) {
  const auto object = ZZ_TRY(ObjectReader::open(
      v, "struct FeatureFlag",
      {"flag_id", "tenant_id", "workspace_id", "experiment_id", "flag_key", "description", "risk_level",
       "guarded_capability", "kind", "variants", "default_value", "rules", "kill_switch_engaged", "status",
       "created_at", "updated_at"}));
  // Members go through locals: an early return from inside an aggregate
  // initializer would skip destroying the members already built.
  auto flag_id = ZZ_TRY(object.required<vellari_engine::FlagId>("flag_id"));
  auto tenant_id = ZZ_TRY(object.required<TenantId>("tenant_id"));
  auto workspace_id = ZZ_TRY(object.required<WorkspaceId>("workspace_id"));
  auto experiment_id = ZZ_TRY(object.required<vellari_engine::ExperimentId>("experiment_id"));
  auto flag_key = ZZ_TRY(object.required<std::string>("flag_key"));
  auto description = ZZ_TRY(object.required<std::string>("description"));
  auto risk_level = ZZ_TRY(object.required<vellari_engine::RiskLevel>("risk_level"));
  auto guarded_capability = ZZ_TRY(object.optional<GuardedCapability>("guarded_capability"));
  auto kind = ZZ_TRY(object.required<FlagKind>("kind"));
  auto variants = ZZ_TRY(object.defaulted<std::vector<std::string>>("variants", {}));
  auto default_value = ZZ_TRY(object.required<FlagValue>("default_value"));
  auto rules = ZZ_TRY(object.defaulted<std::vector<EligibilityRule>>("rules", {}));
  auto kill_switch_engaged = ZZ_TRY(object.defaulted<bool>("kill_switch_engaged", false));
  auto status = ZZ_TRY(object.required<FlagStatus>("status"));
  auto created_at = ZZ_TRY(object.required<Timestamp>("created_at"));
  auto updated_at = ZZ_TRY(object.required<Timestamp>("updated_at"));
  FeatureFlag flag{
      .flag_id = flag_id,
      .tenant_id = tenant_id,
      .workspace_id = workspace_id,
      .experiment_id = experiment_id,
      .flag_key = std::move(flag_key),
      .description = std::move(description),
      .risk_level = risk_level,
      .guarded_capability = guarded_capability,
      .kind = kind,
      .variants = vellari_engine::variant_set(std::move(variants)),
      .default_value = std::move(default_value),
      .rules = std::move(rules),
      .kill_switch_engaged = kill_switch_engaged,
      .status = status,
      .created_at = created_at,
      .updated_at = updated_at,
  };
  auto valid = vellari_engine::validate_flag(flag);
  if (!valid) return std::unexpected(JsonError(valid.error().text()));
  return flag;
}

Value Codec<FeatureFlag>::write(const FeatureFlag& flag, Allocator& alloc) {
  return ObjectBuilder(alloc)
      .field("flag_id", flag.flag_id)
      .field("tenant_id", flag.tenant_id)
      .field("workspace_id", flag.workspace_id)
      .field("experiment_id", flag.experiment_id)
      .field("flag_key", flag.flag_key)
      .field("description", flag.description)
      .field("risk_level", flag.risk_level)
      .optional("guarded_capability", flag.guarded_capability)
      .field("kind", flag.kind)
      .field("variants", flag.variants)
      .field("default_value", flag.default_value)
      .field("rules", flag.rules)
      .field("kill_switch_engaged", flag.kill_switch_engaged)
      .field("status", flag.status)
      .field("created_at", flag.created_at)
      .field("updated_at", flag.updated_at)
      .build();
}

}  // namespace tandrel_contracts::json
