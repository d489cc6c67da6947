/*
 * Maps decisions and actor types to their display names and JSON names through shared enum tables,
 * and reads and writes both enums as JSON by those same tables, so each value's wire name and
 * printed name come from a single table row.
 */
#include "policy/decision.hpp"

#include "contracts/enum_table.hpp"

namespace zz::policy {

// Warn counts as permitting alongside Allow and every other decision does not; this is why ruleset
// validation refuses warn as a rule effect.
bool permits(Decision decision) { return decision == Decision::Allow || decision == Decision::Warn; }

std::string_view display_name(Decision decision) {
  return zz::contracts::enum_row(decision, decisions).display;
}
std::string_view display_name(PolicyActorType actor_type) {
  return zz::contracts::enum_row(actor_type, actor_types).display;
}
std::string_view json_name(Decision decision) { return zz::contracts::enum_row(decision, decisions).json; }
std::string_view json_name(PolicyActorType actor_type) {
  return zz::contracts::enum_row(actor_type, actor_types).json;
}

}  // namespace zz::policy

namespace zz::contracts::json {

using zz::policy::Decision;
using zz::policy::PolicyActorType;

Read<Decision> Codec<Decision>::read(const Value& v) {
  return read_enum(v, zz::policy::decisions);
}
Value Codec<Decision>::write(Decision decision, Allocator& alloc) {
  return write_enum(decision, zz::policy::decisions, alloc);
}

Read<PolicyActorType> Codec<PolicyActorType>::read(const Value& v) {
  return read_enum(v, zz::policy::actor_types);
}
Value Codec<PolicyActorType>::write(PolicyActorType actor_type, Allocator& alloc) {
  return write_enum(actor_type, zz::policy::actor_types, alloc);
}

}  // namespace zz::contracts::json
