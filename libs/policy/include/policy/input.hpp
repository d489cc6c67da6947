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

namespace tandrel_policy {

// Fact or context values by key; keys ordered byte-wise.
using PolicyValues = std::map<std::string, std::string>;

struct PolicyInput {
  tandrel_contracts::TenantId tenant_id;
  tandrel_contracts::WorkspaceId workspace_id;
  tandrel_contracts::Slug product_id;  // product the request belongs to
  std::string resource_type;           // kind of the resource acted on
  std::string resource_id;             // identity of the resource acted on
  PolicyActorType actor_type;          // kind of the acting principal
  std::string actor_id;                // identity of the acting principal
  std::string action;                  // text form of the action being attempted
  PolicyValues facts;                  // facts about the request
  PolicyValues context;                // circumstances of the request
  tandrel_contracts::Timestamp requested_at;
  std::uint16_t schema_version;

  friend bool operator==(const PolicyInput&, const PolicyInput&) = default;
};

}  // namespace tandrel_policy

namespace tandrel_contracts::json {

// All twelve members always written, in record order. Reading requires every
// member but facts and context (absent: empty), and ignores unknown members.
template <>
struct Codec<tandrel_policy::PolicyInput> {
  static Read<tandrel_policy::PolicyInput> read(const Value& v);
  static Value write(const tandrel_policy::PolicyInput& input, Allocator& alloc);
};

}  // namespace tandrel_contracts::json
