#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audit/audit_event.hpp"

namespace tandrel_contracts::json {

using Bytes = std::vector<std::uint8_t>;
using namespace tandrel_audit;

Read<Actor> Codec<Actor>::read(const Value& v) {
  const auto in = ZZ_TRY(ObjectReader::open(v, "struct Actor", {"actor_type", "actor_id", "display_name_encrypted"}));
  Actor actor;
  actor.actor_type = ZZ_TRY(in.required<ActorType>("actor_type"));
  actor.actor_id = ZZ_TRY(in.optional<std::string>("actor_id"));
  actor.display_name_encrypted = ZZ_TRY(in.optional<Bytes>("display_name_encrypted"));
  return actor;
}

Value Codec<Actor>::write(const Actor& actor, Allocator& alloc) { return write_from_emit(actor, alloc); }

void Codec<Actor>::emit(const Actor& actor, Emitter& out) {
  ObjectEmitter(out)
      .field("actor_type", actor.actor_type)
      .optional("actor_id", actor.actor_id)
      .optional("display_name_encrypted", actor.display_name_encrypted)
      .end();
}

Read<Target> Codec<Target>::read(const Value& v) {
  const auto in = ZZ_TRY(ObjectReader::open(v, "struct Target", {"target_type", "target_id"}));
  Target target;
  target.target_type = ZZ_TRY(in.required<std::string>("target_type"));
  target.target_id = ZZ_TRY(in.optional<std::string>("target_id"));
  return target;
}

Value Codec<Target>::write(const Target& target, Allocator& alloc) { return write_from_emit(target, alloc); }

void Codec<Target>::emit(const Target& target, Emitter& out) {
  ObjectEmitter(out).field("target_type", target.target_type).optional("target_id", target.target_id).end();
}

Read<RedactionMarker> Codec<RedactionMarker>::read(const Value& v) {
  const auto in = ZZ_TRY(ObjectReader::open(
      v, "struct RedactionMarker", {"field_path", "reason", "redaction_policy_id", "applied_at", "applied_by"}));
  RedactionMarker marker;
  marker.field_path = ZZ_TRY(in.required<std::string>("field_path"));
  marker.reason = ZZ_TRY(in.required<RedactionReason>("reason"));
  marker.redaction_policy_id = ZZ_TRY(in.optional<Uuid>("redaction_policy_id"));
  marker.applied_at = ZZ_TRY(in.optional<Timestamp>("applied_at"));
  marker.applied_by = ZZ_TRY(in.optional<Uuid>("applied_by"));
  return marker;
}

Value Codec<RedactionMarker>::write(const RedactionMarker& marker, Allocator& alloc) {
  return ObjectBuilder(alloc)
      .field("field_path", marker.field_path)
      .field("reason", marker.reason)
      .optional("redaction_policy_id", marker.redaction_policy_id)
      .optional("applied_at", marker.applied_at)
      .optional("applied_by", marker.applied_by)
      .build();
}

Read<AuditEvent> Codec<AuditEvent>::read(const Value& v) {
  const auto in = ZZ_TRY(ObjectReader::open(
      v, "struct AuditEvent",
      {"event_id", "tenant_id", "workspace_id", "product_id", "source_node_id", "actor", "target", "action", "result",
       "severity", "category", "occurred_at", "received_at", "correlation_id", "metadata_encrypted", "retention_class",
       "redaction_markers", "previous_event_hash"}));
  // Read in declaration order so the first missing member named is the first in the record.
  auto event_id = ZZ_TRY(in.required<AuditEventId>("event_id"));
  auto tenant_id = ZZ_TRY(in.optional<TenantId>("tenant_id"));
  auto workspace_id = ZZ_TRY(in.optional<WorkspaceId>("workspace_id"));
  auto product_id = ZZ_TRY(in.required<Slug>("product_id"));
  auto source_node_id = ZZ_TRY(in.optional<Uuid>("source_node_id"));
  auto actor = ZZ_TRY(in.required<Actor>("actor"));
  auto target = ZZ_TRY(in.required<Target>("target"));
  auto action = ZZ_TRY(in.required<std::string>("action"));
  auto result = ZZ_TRY(in.required<AuditResult>("result"));
  auto severity = ZZ_TRY(in.required<Severity>("severity"));
  auto category = ZZ_TRY(in.required<AuditCategory>("category"));
  auto occurred_at = ZZ_TRY(in.required<Timestamp>("occurred_at"));
  auto received_at = ZZ_TRY(in.optional<Timestamp>("received_at"));
  auto correlation_id = ZZ_TRY(in.optional<std::string>("correlation_id"));
  auto metadata_encrypted = ZZ_TRY(in.optional<Bytes>("metadata_encrypted"));
  auto retention_class = ZZ_TRY(in.required<RetentionClass>("retention_class"));
  auto redaction_markers =
      ZZ_TRY(in.defaulted<std::vector<RedactionMarker>>("redaction_markers", std::vector<RedactionMarker>{}));
  auto previous_event_hash = ZZ_TRY(in.optional<ContentHash>("previous_event_hash"));
  return AuditEvent{
      .event_id = std::move(event_id),
      .tenant_id = std::move(tenant_id),
      .workspace_id = std::move(workspace_id),
      .product_id = std::move(product_id),
      .source_node_id = std::move(source_node_id),
      .actor = std::move(actor),
      .target = std::move(target),
      .action = std::move(action),
      .result = result,
      .severity = severity,
      .category = category,
      .occurred_at = occurred_at,
      .received_at = received_at,
      .correlation_id = std::move(correlation_id),
      .metadata_encrypted = std::move(metadata_encrypted),
      .retention_class = retention_class,
      .redaction_markers = std::move(redaction_markers),
      .previous_event_hash = previous_event_hash,
  };
}

Value Codec<AuditEvent>::write(const AuditEvent& event, Allocator& alloc) { return write_from_emit(event, alloc); }

void Codec<AuditEvent>::emit(const AuditEvent& event, Emitter& emitter) {
  ObjectEmitter out(emitter);
  out.field("event_id", event.event_id)
      .optional("tenant_id", event.tenant_id)
      .optional("workspace_id", event.workspace_id)
      .field("product_id", event.product_id)
      .optional("source_node_id", event.source_node_id)
      .field("actor", event.actor)
      .field("target", event.target)
      .field("action", event.action)
      .field("result", event.result)
      .field("severity", event.severity)
      .field("category", event.category)
      .field("occurred_at", event.occurred_at)
      .optional("received_at", event.received_at)
      .optional("correlation_id", event.correlation_id)
      .optional("metadata_encrypted", event.metadata_encrypted)
      .field("retention_class", event.retention_class);
  if (!event.redaction_markers.empty()) out.field("redaction_markers", event.redaction_markers);
  out.optional("previous_event_hash", event.previous_event_hash);
  out.end();
}

}  // namespace tandrel_contracts::json
