/*
 * Reads and writes the audit records as JSON objects by describing each record once as a constexpr
 * table of member names, member pointers and presence rules. read_record walks that table to read
 * and emit_record walks it to stream, so a member left out of its table is neither read nor
 * written by these codecs. Actor, Target and AuditEvent build a value by running their emitter
 * through write_from_emit, while RedactionMarker builds one from its table with write_record. The
 * tables set member order for JSON text only; the signed bytes come from write_canonical_event,
 * which writes members in its own sorted order.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audit/audit_event.hpp"
#include "contracts/json_record.hpp"

namespace zz::contracts::json {

using namespace zz::audit;

namespace {

// actor_type is required, while actor_id and display_name_encrypted may be absent; the canonical
// writer likewise emits those two only when they are set.
constexpr auto actor_fields = record_fields<Actor>("struct Actor", "Actor", required("actor_type", &Actor::actor_type),
                                                   optional("actor_id", &Actor::actor_id),
                                                   optional("display_name_encrypted", &Actor::display_name_encrypted));

// target_type is required and target_id optional, the same split the canonical writer uses.
constexpr auto target_fields =
    record_fields<Target>("struct Target", "Target", required("target_type", &Target::target_type),
                          optional("target_id", &Target::target_id));

// field_path and reason are required; the policy id, time and author of the redaction are
// optional.
constexpr auto marker_fields = record_fields<RedactionMarker>(
    "struct RedactionMarker", "RedactionMarker", required("field_path", &RedactionMarker::field_path),
    required("reason", &RedactionMarker::reason),
    optional("redaction_policy_id", &RedactionMarker::redaction_policy_id),
    optional("applied_at", &RedactionMarker::applied_at), optional("applied_by", &RedactionMarker::applied_by));

// In declaration order, so the first missing member named is the first in the
// record. The canonical bytes come from write_canonical_event instead (sorted
// members, written directly), held to the same bytes by its test.
constexpr auto event_fields = record_fields<AuditEvent>(
    "struct AuditEvent", "AuditEvent", required("event_id", &AuditEvent::event_id),
    optional("tenant_id", &AuditEvent::tenant_id), optional("workspace_id", &AuditEvent::workspace_id),
    required("product_id", &AuditEvent::product_id), optional("source_node_id", &AuditEvent::source_node_id),
    required("actor", &AuditEvent::actor), required("target", &AuditEvent::target),
    required("action", &AuditEvent::action), required("result", &AuditEvent::result),
    required("severity", &AuditEvent::severity), required("category", &AuditEvent::category),
    required("occurred_at", &AuditEvent::occurred_at), optional("received_at", &AuditEvent::received_at),
    optional("correlation_id", &AuditEvent::correlation_id),
    optional("metadata_encrypted", &AuditEvent::metadata_encrypted),
    required("retention_class", &AuditEvent::retention_class),
    sparse("redaction_markers", &AuditEvent::redaction_markers),
    optional("previous_event_hash", &AuditEvent::previous_event_hash));

}  // namespace

Read<Actor> Codec<Actor>::read(const Value& v) { return read_record(v, actor_fields); }
Value Codec<Actor>::write(const Actor& actor, Allocator& alloc) { return write_from_emit(actor, alloc); }
void Codec<Actor>::emit(const Actor& actor, Emitter& out) { emit_record(actor, actor_fields, out); }

Read<Target> Codec<Target>::read(const Value& v) { return read_record(v, target_fields); }
Value Codec<Target>::write(const Target& target, Allocator& alloc) { return write_from_emit(target, alloc); }
void Codec<Target>::emit(const Target& target, Emitter& out) { emit_record(target, target_fields, out); }

Read<RedactionMarker> Codec<RedactionMarker>::read(const Value& v) { return read_record(v, marker_fields); }
Value Codec<RedactionMarker>::write(const RedactionMarker& marker, Allocator& alloc) {
  return write_record(marker, marker_fields, alloc);
}

// Reading checks the members against event_fields, so severity and retention_class are taken as
// stored rather than recomputed from result and category.
Read<AuditEvent> Codec<AuditEvent>::read(const Value& v) { return read_record(v, event_fields); }
Value Codec<AuditEvent>::write(const AuditEvent& event, Allocator& alloc) { return write_from_emit(event, alloc); }
void Codec<AuditEvent>::emit(const AuditEvent& event, Emitter& out) { emit_record(event, event_fields, out); }

}  // namespace zz::contracts::json
