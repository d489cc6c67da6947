#include "policy/decision.hpp"

#include "contracts/enum_table.hpp"

namespace tandrel_policy {

bool permits(Decision decision) { return decision == Decision::Allow || decision == Decision::Warn; }

std::string_view display_name(Decision decision) {
  return tandrel_contracts::enum_row(decision, decisions).display;
}
std::string_view display_name(PolicyActorType actor_type) {
  return tandrel_contracts::enum_row(actor_type, actor_types).display;
}
std::string_view json_name(Decision decision) { return tandrel_contracts::enum_row(decision, decisions).json; }
std::string_view json_name(PolicyActorType actor_type) {
  return tandrel_contracts::enum_row(actor_type, actor_types).json;
}

}  // namespace tandrel_policy

namespace tandrel_contracts::json {

using tandrel_policy::Decision;
using tandrel_policy::PolicyActorType;

Read<Decision> Codec<Decision>::read(const Value& v) {
  return read_enum(v, tandrel_policy::decisions);
}
Value Codec<Decision>::write(Decision decision, Allocator& alloc) {
  return write_enum(decision, tandrel_policy::decisions, alloc);
}

Read<PolicyActorType> Codec<PolicyActorType>::read(const Value& v) {
  return read_enum(v, tandrel_policy::actor_types);
}
Value Codec<PolicyActorType>::write(PolicyActorType actor_type, Allocator& alloc) {
  return write_enum(actor_type, tandrel_policy::actor_types, alloc);
}

}  // namespace tandrel_contracts::json
