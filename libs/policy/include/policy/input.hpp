#pragma once
// PolicyInput: the description of one request that a ruleset is evaluated
// against.

#include <cstdint>
#include <map>
#include <string>

#include "contracts/ids.hpp"
#include "contracts/json.hpp"
#include "contracts/slug.hpp"
#include "contracts/timestamp.hpp"
#include "policy/decision.hpp"

namespace zz::policy {

// Fact or context values by key; keys ordered byte-wise.
using PolicyValues = std::map<std::string, std::string>;

struct PolicyInput {
  zz::contracts::TenantId tenant_id;
  zz::contracts::WorkspaceId workspace_id;
  zz::contracts::Slug product_id;  // product the request belongs to
  std::string resource_type;           // kind of the resource acted on
  std::string resource_id;             // identity of the resource acted on
  PolicyActorType actor_type;          // kind of the acting principal
  std::string actor_id;                // identity of the acting principal
  std::string action;                  // text form of the action being attempted
  PolicyValues facts;                  // facts about the request
  PolicyValues context;                // circumstances of the request
  zz::contracts::Timestamp requested_at;
  std::uint16_t schema_version;

  friend bool operator==(const PolicyInput&, const PolicyInput&) = default;
};

}  // namespace zz::policy

namespace zz::contracts::json {

// All twelve members always written, in record order. Reading requires every
// member but facts and context (absent: empty), and ignores unknown members.
template <>
struct Codec<zz::policy::PolicyInput> {
  static Read<zz::policy::PolicyInput> read(const Value& v);
  static Value write(const zz::policy::PolicyInput& input, Allocator& alloc);
};

}  // namespace zz::contracts::json
