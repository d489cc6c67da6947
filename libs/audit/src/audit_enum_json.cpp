// JSON names of the audit enumerations.

#include "audit/audit_event.hpp"
#include "contracts/enum_table.hpp"

namespace zz::contracts::json {
namespace {

using namespace zz::audit;

}  // namespace

// Each enumeration gets three entry points that pass the same table, so reading, building a value
// and streaming agree on every spelling. actor_types is also the table write_canonical_event hands
// to enum_row, so the signed bytes use these names too.
Read<ActorType> Codec<ActorType>::read(const Value& v) { return read_enum(v, actor_types); }
Value Codec<ActorType>::write(ActorType value, Allocator& alloc) { return write_enum(value, actor_types, alloc); }
void Codec<ActorType>::emit(ActorType value, Emitter& out) { emit_enum(value, actor_types, out); }

Read<AuditResult> Codec<AuditResult>::read(const Value& v) { return read_enum(v, audit_results); }
Value Codec<AuditResult>::write(AuditResult value, Allocator& alloc) { return write_enum(value, audit_results, alloc); }
void Codec<AuditResult>::emit(AuditResult value, Emitter& out) { emit_enum(value, audit_results, out); }

// Severity is written from the stored member, which create fills through severity_for from the
// result.
Read<Severity> Codec<Severity>::read(const Value& v) { return read_enum(v, severities); }
Value Codec<Severity>::write(Severity value, Allocator& alloc) { return write_enum(value, severities, alloc); }
void Codec<Severity>::emit(Severity value, Emitter& out) { emit_enum(value, severities, out); }

// Category names are part of the canonical bytes, so renaming a row changes the hash and signature
// of every event in that category.
Read<AuditCategory> Codec<AuditCategory>::read(const Value& v) { return read_enum(v, audit_categories); }
Value Codec<AuditCategory>::write(AuditCategory value, Allocator& alloc) {
  return write_enum(value, audit_categories, alloc);
}
void Codec<AuditCategory>::emit(AuditCategory value, Emitter& out) { emit_enum(value, audit_categories, out); }

// Retention class is written from the stored member, which create derives from the category
// through retention_for.
Read<RetentionClass> Codec<RetentionClass>::read(const Value& v) { return read_enum(v, retention_classes); }
Value Codec<RetentionClass>::write(RetentionClass value, Allocator& alloc) {
  return write_enum(value, retention_classes, alloc);
}
void Codec<RetentionClass>::emit(RetentionClass value, Emitter& out) { emit_enum(value, retention_classes, out); }

// Redaction reasons appear inside each marker object of redaction_markers, both here and in the
// canonical writer.
Read<RedactionReason> Codec<RedactionReason>::read(const Value& v) { return read_enum(v, redaction_reasons); }
Value Codec<RedactionReason>::write(RedactionReason value, Allocator& alloc) {
  return write_enum(value, redaction_reasons, alloc);
}
void Codec<RedactionReason>::emit(RedactionReason value, Emitter& out) { emit_enum(value, redaction_reasons, out); }

}  // namespace zz::contracts::json
