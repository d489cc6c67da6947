/*
 * Reads and writes a PolicyInput as a JSON object. Reading takes the members in record order and
 * stops at the first missing or mistyped one, with facts and context falling back to empty maps.
 * Writing emits all twelve members in the same fixed order, facts and context included even when
 * empty, so each input has one written shape.
 */
#include "policy/input.hpp"

#include "string_map.hpp"

namespace zz::contracts::json {

using zz::policy::PolicyInput;
using zz::policy::detail::defaulted_string_map;
using zz::policy::detail::write_string_map;

Read<PolicyInput> Codec<PolicyInput>::read(const Value& v) {
  const auto object = ZZ_TRY(ObjectReader::open(
      v, "struct PolicyInput",
      {"tenant_id", "workspace_id", "product_id", "resource_type", "resource_id", "actor_type", "actor_id", "action",
       "facts", "context", "requested_at", "schema_version"}));
  auto tenant_id = ZZ_TRY(object.required<TenantId>("tenant_id"));
  auto workspace_id = ZZ_TRY(object.required<WorkspaceId>("workspace_id"));
  // product_id reads through the slug codec, so a malformed product fails here.
  auto product_id = ZZ_TRY(object.required<Slug>("product_id"));
  auto resource_type = ZZ_TRY(object.required<std::string>("resource_type"));
  auto resource_id = ZZ_TRY(object.required<std::string>("resource_id"));
  // The actor type is read through the actor-type enum table, so a name missing from that table
  // fails reading.
  auto actor_type = ZZ_TRY(object.required<zz::policy::PolicyActorType>("actor_type"));
  auto actor_id = ZZ_TRY(object.required<std::string>("actor_id"));
  // action stays free text here; evaluate later compares it with the printed form of the action
  // being evaluated.
  auto action = ZZ_TRY(object.required<std::string>("action"));
  auto facts = ZZ_TRY(defaulted_string_map<std::string>(object, "facts"));
  auto context = ZZ_TRY(defaulted_string_map<std::string>(object, "context"));
  auto requested_at = ZZ_TRY(object.required<Timestamp>("requested_at"));
  auto schema_version = ZZ_TRY(object.required<std::uint16_t>("schema_version"));
  return PolicyInput{
      .tenant_id = tenant_id,
      .workspace_id = workspace_id,
      .product_id = std::move(product_id),
      .resource_type = std::move(resource_type),
      .resource_id = std::move(resource_id),
      .actor_type = actor_type,
      .actor_id = std::move(actor_id),
      .action = std::move(action),
      .facts = std::move(facts),
      .context = std::move(context),
      .requested_at = requested_at,
      .schema_version = schema_version,
  };
}

// Facts and context are written even when empty, unlike rule condition maps, which are left out
// when empty.
Value Codec<PolicyInput>::write(const PolicyInput& input, Allocator& alloc) {
  return ObjectBuilder(alloc)
      .field("tenant_id", input.tenant_id)
      .field("workspace_id", input.workspace_id)
      .field("product_id", input.product_id)
      .field("resource_type", input.resource_type)
      .field("resource_id", input.resource_id)
      .field("actor_type", input.actor_type)
      .field("actor_id", input.actor_id)
      .field("action", input.action)
      .raw("facts", write_string_map(input.facts, alloc))
      .raw("context", write_string_map(input.context, alloc))
      .field("requested_at", input.requested_at)
      .field("schema_version", input.schema_version)
      .build();
}

}  // namespace zz::contracts::json
