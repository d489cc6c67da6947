/*
 * Maps feature flags, their eligibility rules and their tagged values to and from JSON, and builds
 * dump trees for flags and rules. Two field tables, one per record, feed both the dump functions
 * and the Codec read, write and emit paths, so a field added to a table changes every path at
 * once. Tagged unions (FlagValue, EligibilityCriteria) travel as one-member objects whose key
 * names the form. The key lists here must stay in step with the switch cases and with the writers'
 * literal keys. Reading a FeatureFlag normalises its variant list and then runs flag validation,
 * so a parsed flag has passed the same checks as one built by validate_flag's other callers.
 */
#include <algorithm>
#include <utility>

#include "contracts/json_enum.hpp"
#include "contracts/json_record.hpp"
#include "contracts/record_dump.hpp"
#include "labs/flag.hpp"
#include "single_member.hpp"

namespace zz::labs {

namespace {

namespace json = zz::contracts::json;
using zz::contracts::DumpNode;

// Renders each variant name as a leaf of the form Slug(name) inside a set node; for names
// {"on","off"} the node holds the leaves Slug(on) and Slug(off). Reserving the exact size avoids
// regrowth while pushing.
DumpNode dump_variant_names(const std::vector<std::string>& names) {
  std::vector<DumpNode> items;
  items.reserve(names.size());
  for (const std::string& name : names) items.push_back(DumpNode::leaf("Slug(" + name + ")"));
  return DumpNode::set(std::move(items));
}

// Field table for EligibilityRule, used by dump here and by Codec<EligibilityRule> below; the two
// leading strings are passed through to the record helpers together with the three fields.
constexpr auto rule_fields = json::record_fields<EligibilityRule>(
    "struct EligibilityRule", "EligibilityRule",  //
    json::required("name", &EligibilityRule::name),
    json::required("criteria", &EligibilityRule::criteria),  //
    json::required("outcome", &EligibilityRule::outcome));

// Field table for FeatureFlag shared by dump and Codec<FeatureFlag>; guarded_capability is the
// only field declared with optional, and variants carries dump_variant_names as its own dump
// function.
constexpr auto flag_fields = json::record_fields<FeatureFlag>(
    "struct FeatureFlag", "FeatureFlag",  //
    json::required("flag_id", &FeatureFlag::flag_id),
    json::required("tenant_id", &FeatureFlag::tenant_id),
    json::required("workspace_id", &FeatureFlag::workspace_id),
    json::required("experiment_id", &FeatureFlag::experiment_id),
    json::required("flag_key", &FeatureFlag::flag_key),
    json::required("description", &FeatureFlag::description),
    json::required("risk_level", &FeatureFlag::risk_level),
    json::optional("guarded_capability", &FeatureFlag::guarded_capability),
    json::required("kind", &FeatureFlag::kind),
    json::defaulted("variants", &FeatureFlag::variants, dump_variant_names),
    json::required("default_value", &FeatureFlag::default_value),
    json::defaulted("rules", &FeatureFlag::rules),
    json::defaulted("kill_switch_engaged", &FeatureFlag::kill_switch_engaged),
    json::required("status", &FeatureFlag::status),
    json::required("created_at", &FeatureFlag::created_at),
    json::required("updated_at", &FeatureFlag::updated_at));

}  // namespace

// Both overloads delegate to dump_record with the matching table, so their output follows that
// table's field list.
DumpNode dump(const EligibilityRule& rule) { return zz::contracts::dump_record(rule, rule_fields); }
DumpNode dump(const FeatureFlag& flag) { return zz::contracts::dump_record(flag, flag_fields); }

}  // namespace zz::labs

namespace zz::contracts::json {

using zz::labs::EligibilityCriteria;
using zz::labs::EligibilityRule;
using zz::labs::EnvironmentTier;
using zz::labs::FeatureFlag;
using zz::labs::FlagKind;
using zz::labs::FlagStatus;
using zz::labs::FlagValue;
using zz::labs::GuardedCapability;

namespace {

// Position in each list is the form index that single_member returns and the switches below act
// on, so moving an entry without moving its case would decode one form as another.
constexpr EnumNames<3> value_forms{"bool", "percentage", "variant"};
constexpr EnumNames<8> criteria_forms{"tenant_in",      "workspace_in",   "environment_is", "region_is",
                                      "role_is",        "explicit_allow", "explicit_deny",  "percentage_rollout"};

// Any value the byte codec accepts is then compared with max_percentage, and one above it becomes
// a JsonError carrying the shared out-of-range text.
Read<std::uint8_t> read_percentage(const Value& v) {
  const std::uint8_t percent = ZZ_TRY(Codec<std::uint8_t>::read(v));
  if (percent > zz::labs::max_percentage) {
    return std::unexpected(JsonError(zz::labs::percentage_out_of_range_text(percent)));
  }
  return percent;
}

// Wraps a value into a one-member object {name: value}. StringRef stores the key without copying
// it, so name must outlive the returned value; every caller here passes a string literal.
// AddMember takes over the content of value by rapidjson's move semantics.
Value single(const char* name, Value value, Allocator& alloc) {
  Value object(rapidjson::kObjectType);
  object.AddMember(rapidjson::StringRef(name), value, alloc);
  return object;
}

// Writes ids in their stored order; only reading normalises them.
template <class IdType>
Value id_array(const std::vector<IdType>& ids, Allocator& alloc) {
  return Codec<std::vector<IdType>>::write(ids, alloc);
}

// Reads an id list as a set: sorts with IdOrder and drops adjacent equal ids, so [b, a, b] becomes
// [a, b]. Written order therefore never matters on read, and an empty array yields an empty set.
// std::unique compares with operator==, which has to agree with IdOrder for duplicates to end up
// adjacent.
template <class IdType>
Read<std::vector<IdType>> read_id_set(const Value& v) {
  auto ids = ZZ_TRY(Codec<std::vector<IdType>>::read(v));
  std::sort(ids.begin(), ids.end(), zz::labs::IdOrder{});
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

// The four enum codecs each delegate to read_enum and write_enum with a name table held in
// zz::labs, so the JSON spelling of each enumerator comes from those tables.
Read<FlagKind> Codec<FlagKind>::read(const Value& v) { return read_enum(v, zz::labs::flag_kinds); }
Value Codec<FlagKind>::write(FlagKind kind, Allocator& alloc) { return write_enum(kind, zz::labs::flag_kinds, alloc); }

Read<GuardedCapability> Codec<GuardedCapability>::read(const Value& v) {
  return read_enum(v, zz::labs::guarded_capabilities);
}
Value Codec<GuardedCapability>::write(GuardedCapability capability, Allocator& alloc) {
  return write_enum(capability, zz::labs::guarded_capabilities, alloc);
}

Read<FlagStatus> Codec<FlagStatus>::read(const Value& v) { return read_enum(v, zz::labs::flag_statuses); }
Value Codec<FlagStatus>::write(FlagStatus status, Allocator& alloc) { return write_enum(status, zz::labs::flag_statuses, alloc); }

Read<EnvironmentTier> Codec<EnvironmentTier>::read(const Value& v) {
  return read_enum(v, zz::labs::environment_tiers);
}
Value Codec<EnvironmentTier>::write(EnvironmentTier environment, Allocator& alloc) {
  return write_enum(environment, zz::labs::environment_tiers, alloc);
}

// Form 0 reads a bool, 1 a percentage bounded by read_percentage, and the default covers form 2, a
// variant string; {"percentage": 40} yields FlagValue::percentage(40) as long as 40 does not
// exceed max_percentage.
Read<FlagValue> Codec<FlagValue>::read(const Value& v) {
  const auto tagged = ZZ_TRY(zz::labs::detail::single_member(v, value_forms));
  switch (tagged.form) {
    case 0: return FlagValue::boolean(ZZ_TRY(Codec<bool>::read(*tagged.value)));
    case 1: return FlagValue::percentage(ZZ_TRY(read_percentage(*tagged.value)));
    default: return FlagValue::variant(ZZ_TRY(Codec<std::string>::read(*tagged.value)));
  }
}

// Tests the bool and percentage accessors in turn and treats anything else as a variant. The
// percentage is widened to unsigned so the byte is written as a JSON number.
Value Codec<FlagValue>::write(const FlagValue& value, Allocator& alloc) {
  if (const bool* on = value.as_bool()) return single("bool", Value(*on), alloc);
  if (const std::uint8_t* percent = value.as_percentage()) {
    return single("percentage", Value(static_cast<unsigned>(*percent)), alloc);
  }
  return single("variant", string_value(*value.as_variant(), alloc), alloc);
}

// Cases follow criteria_forms. The four id-list forms go through read_id_set, so their lists come
// back sorted and without duplicates, and percentage_rollout gets the same bound as a percentage
// flag value.
Read<EligibilityCriteria> Codec<EligibilityCriteria>::read(const Value& v) {
  const auto tagged = ZZ_TRY(zz::labs::detail::single_member(v, criteria_forms));
  const Value& inner = *tagged.value;
  switch (tagged.form) {
    case 0: return EligibilityCriteria{zz::labs::TenantIn{ZZ_TRY(read_id_set<TenantId>(inner))}};
    case 1: return EligibilityCriteria{zz::labs::WorkspaceIn{ZZ_TRY(read_id_set<WorkspaceId>(inner))}};
    case 2: return EligibilityCriteria::environment_is(ZZ_TRY(Codec<EnvironmentTier>::read(inner)));
    case 3: return EligibilityCriteria::region_is(ZZ_TRY(Codec<RegionId>::read(inner)));
    case 4: return EligibilityCriteria::role_is(ZZ_TRY(Codec<zz::labs::PolicyActorType>::read(inner)));
    case 5: return EligibilityCriteria{zz::labs::ExplicitAllow{ZZ_TRY(read_id_set<Pseudonym>(inner))}};
    case 6: return EligibilityCriteria{zz::labs::ExplicitDeny{ZZ_TRY(read_id_set<Pseudonym>(inner))}};
    default: return EligibilityCriteria::percentage_rollout(ZZ_TRY(read_percentage(inner)));
  }
}

namespace {

// Visitor with one overload per criteria alternative; each writes the key that the reader maps
// back to the same form, e.g. an ExplicitDeny becomes {"explicit_deny": [...]} and reads back
// through case 6.
struct CriteriaWriter {
  Allocator& alloc;
  Value operator()(const zz::labs::TenantIn& c) const {
    return single("tenant_in", id_array(c.tenants, alloc), alloc);
  }
  Value operator()(const zz::labs::WorkspaceIn& c) const {
    return single("workspace_in", id_array(c.workspaces, alloc), alloc);
  }
  Value operator()(const zz::labs::EnvironmentIs& c) const {
    return single("environment_is", Codec<EnvironmentTier>::write(c.environment, alloc), alloc);
  }
  Value operator()(const zz::labs::RegionIs& c) const {
    return single("region_is", Codec<RegionId>::write(c.region, alloc), alloc);
  }
  Value operator()(const zz::labs::RoleIs& c) const {
    return single("role_is", Codec<zz::labs::PolicyActorType>::write(c.role, alloc), alloc);
  }
  Value operator()(const zz::labs::ExplicitAllow& c) const {
    return single("explicit_allow", id_array(c.subjects, alloc), alloc);
  }
  Value operator()(const zz::labs::ExplicitDeny& c) const {
    return single("explicit_deny", id_array(c.subjects, alloc), alloc);
  }
  Value operator()(const zz::labs::PercentageRollout& c) const {
    return single("percentage_rollout", Value(static_cast<unsigned>(c.percentage)), alloc);
  }
};

}  // namespace

// std::visit picks the CriteriaWriter overload for whichever alternative form holds.
Value Codec<EligibilityCriteria>::write(const EligibilityCriteria& criteria, Allocator& alloc) {
  return std::visit(CriteriaWriter{alloc}, criteria.form);
}

Read<EligibilityRule> Codec<EligibilityRule>::read(const Value& v) {
  return read_record(v, zz::labs::rule_fields);
}

Value Codec<EligibilityRule>::write(const EligibilityRule& rule, Allocator& alloc) {
  return write_record(rule, zz::labs::rule_fields, alloc);
}

void Codec<EligibilityRule>::emit(const EligibilityRule& rule, Emitter& out) {
  emit_record(rule, zz::labs::rule_fields, out);
}

// Variants are normalised by variant_set before validate_flag runs, so validation sees the
// normalised set. A failed validation becomes a JsonError with the error's text, and no flag is
// returned.
Read<FeatureFlag> Codec<FeatureFlag>::read(const Value& v) {
  auto flag = ZZ_TRY(read_record(v, zz::labs::flag_fields));
  flag.variants = zz::labs::variant_set(std::move(flag.variants));
  auto valid = zz::labs::validate_flag(flag);
  if (!valid) return std::unexpected(JsonError(valid.error().text()));
  return flag;
}

// Writing and emitting do not validate; they serialise the flag's fields as held.
Value Codec<FeatureFlag>::write(const FeatureFlag& flag, Allocator& alloc) {
  return write_record(flag, zz::labs::flag_fields, alloc);
}

void Codec<FeatureFlag>::emit(const FeatureFlag& flag, Emitter& out) {
  emit_record(flag, zz::labs::flag_fields, out);
}

}  // namespace zz::contracts::json
