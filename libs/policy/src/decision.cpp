#include "policy/decision.hpp"

#include "contracts/json_enum.hpp"

namespace tandrel_policy {

namespace {

constexpr tandrel_contracts::EnumNames<10> decision_json_names{
    "allow", "deny", "warn", "require_approval", "require_reauthentication", "require_exception",
    "pass",  "fail", "not_applicable", "unknown"};
constexpr tandrel_contracts::EnumNames<10> decision_display_names{
    "Allow", "Deny", "Warn", "RequireApproval", "RequireReauthentication", "RequireException",
    "Pass",  "Fail", "NotApplicable", "Unknown"};
constexpr tandrel_contracts::EnumNames<8> actor_json_names{
    "user", "administrator", "device", "service", "product", "federation_peer", "system", "unknown"};
constexpr tandrel_contracts::EnumNames<8> actor_display_names{
    "User", "Administrator", "Device", "Service", "Product", "FederationPeer", "System", "Unknown"};

}  // namespace

bool permits(Decision decision) { return decision == Decision::Allow || decision == Decision::Warn; }

std::string_view display_name(Decision decision) {
  return tandrel_contracts::enum_name(decision, decision_display_names);
}
std::string_view display_name(PolicyActorType actor_type) {
  return tandrel_contracts::enum_name(actor_type, actor_display_names);
}
std::string_view json_name(Decision decision) { return tandrel_contracts::enum_name(decision, decision_json_names); }
std::string_view json_name(PolicyActorType actor_type) {
  return tandrel_contracts::enum_name(actor_type, actor_json_names);
}

}  // namespace tandrel_policy

namespace tandrel_contracts::json {

using tandrel_policy::Decision;
using tandrel_policy::PolicyActorType;

Read<Decision> Codec<Decision>::read(const Value& v) {
  return read_enum<Decision>(v, tandrel_policy::decision_json_names);
}
Value Codec<Decision>::write(Decision decision, Allocator& alloc) {
  return write_enum(decision, tandrel_policy::decision_json_names, alloc);
}

Read<PolicyActorType> Codec<PolicyActorType>::read(const Value& v) {
  return read_enum<PolicyActorType>(v, tandrel_policy::actor_json_names);
}
Value Codec<PolicyActorType>::write(PolicyActorType actor_type, Allocator& alloc) {
  return write_enum(actor_type, tandrel_policy::actor_json_names, alloc);
}

}  // namespace tandrel_contracts::json
