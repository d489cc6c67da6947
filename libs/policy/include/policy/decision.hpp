#pragma once
// The two enumerations the policy engine shares with the rest of the system:
// the effect of a rule (Decision) and the kind of actor asking (PolicyActorType).

#include <cstdint>
#include <string_view>

#include "contracts/enum_table.hpp"
#include "contracts/json.hpp"

namespace zz::policy {

// The outcome of a rule or an evaluation. JSON names: "allow", "deny", "warn",
// "require_approval", "require_reauthentication", "require_exception", "pass",
// "fail", "not_applicable", "unknown".
enum class Decision : std::uint8_t {
  Allow,
  Deny,
  Warn,
  RequireApproval,
  RequireReauthentication,
  RequireException,
  Pass,
  Fail,
  NotApplicable,
  Unknown,
};

// Who asks for an action. JSON names: "user", "administrator", "device",
// "service", "product", "federation_peer", "system", "unknown".
enum class PolicyActorType : std::uint8_t {
  User,
  Administrator,
  Device,
  Service,
  Product,
  FederationPeer,
  System,
  Unknown,
};

// Each value's JSON, display and command-line spellings.
inline constexpr zz::contracts::EnumTable<Decision, 10> decisions{{
    {Decision::Allow, "allow", "Allow"},
    {Decision::Deny, "deny", "Deny"},
    {Decision::Warn, "warn", "Warn"},
    {Decision::RequireApproval, "require_approval", "RequireApproval"},
    {Decision::RequireReauthentication, "require_reauthentication", "RequireReauthentication"},
    {Decision::RequireException, "require_exception", "RequireException"},
    {Decision::Pass, "pass", "Pass"},
    {Decision::Fail, "fail", "Fail"},
    {Decision::NotApplicable, "not_applicable", "NotApplicable"},
    {Decision::Unknown, "unknown", "Unknown"},
}};
inline constexpr zz::contracts::EnumTable<PolicyActorType, 8> actor_types{{
    {PolicyActorType::User, "user", "User", "user"},
    {PolicyActorType::Administrator, "administrator", "Administrator", "administrator"},
    {PolicyActorType::Device, "device", "Device", "device"},
    {PolicyActorType::Service, "service", "Service", "service"},
    {PolicyActorType::Product, "product", "Product", "product"},
    {PolicyActorType::FederationPeer, "federation_peer", "FederationPeer", "federation-peer", "federation_peer"},
    {PolicyActorType::System, "system", "System", "system"},
    {PolicyActorType::Unknown, "unknown", "Unknown", "unknown"},
}};
static_assert(zz::contracts::in_declaration_order(decisions));
static_assert(zz::contracts::in_declaration_order(actor_types));

// True for Allow and Warn only: the decisions under which the action may go ahead.
[[nodiscard]] bool permits(Decision decision);

// Display name used in messages and human-readable output (Allow, RequireApproval, ...).
[[nodiscard]] std::string_view display_name(Decision decision);
// Display name of an actor type (User, FederationPeer, ...).
[[nodiscard]] std::string_view display_name(PolicyActorType actor_type);

// Snake-case names used in every stored document.
[[nodiscard]] std::string_view json_name(Decision decision);
[[nodiscard]] std::string_view json_name(PolicyActorType actor_type);

}  // namespace zz::policy

namespace zz::contracts::json {

// JSON names; any other string is an unknown variant listing the accepted ones.
template <>
struct Codec<zz::policy::Decision> {
  static Read<zz::policy::Decision> read(const Value& v);
  static Value write(zz::policy::Decision decision, Allocator& alloc);
};
template <>
struct Codec<zz::policy::PolicyActorType> {
  static Read<zz::policy::PolicyActorType> read(const Value& v);
  static Value write(zz::policy::PolicyActorType actor_type, Allocator& alloc);
};

}  // namespace zz::contracts::json
