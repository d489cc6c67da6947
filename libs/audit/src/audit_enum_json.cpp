// JSON names of the audit enumerations.

#include "audit/audit_event.hpp"
#include "audit_enum_names.hpp"
#include "contracts/json_enum.hpp"

namespace tandrel_contracts::json {
namespace {

using namespace tandrel_audit;
namespace n = tandrel_audit::names;

}  // namespace

Read<ActorType> Codec<ActorType>::read(const Value& v) { return read_enum<ActorType>(v, n::actor_type); }
Value Codec<ActorType>::write(ActorType value, Allocator& alloc) { return write_enum(value, n::actor_type, alloc); }
void Codec<ActorType>::emit(ActorType value, Emitter& out) { emit_enum(value, n::actor_type, out); }

Read<AuditResult> Codec<AuditResult>::read(const Value& v) { return read_enum<AuditResult>(v, n::result); }
Value Codec<AuditResult>::write(AuditResult value, Allocator& alloc) { return write_enum(value, n::result, alloc); }
void Codec<AuditResult>::emit(AuditResult value, Emitter& out) { emit_enum(value, n::result, out); }

Read<Severity> Codec<Severity>::read(const Value& v) { return read_enum<Severity>(v, n::severity); }
Value Codec<Severity>::write(Severity value, Allocator& alloc) { return write_enum(value, n::severity, alloc); }
void Codec<Severity>::emit(Severity value, Emitter& out) { emit_enum(value, n::severity, out); }

Read<AuditCategory> Codec<AuditCategory>::read(const Value& v) {
  return read_enum<AuditCategory>(v, n::category);
}
Value Codec<AuditCategory>::write(AuditCategory value, Allocator& alloc) { return write_enum(value, n::category, alloc); }
void Codec<AuditCategory>::emit(AuditCategory value, Emitter& out) { emit_enum(value, n::category, out); }

Read<RetentionClass> Codec<RetentionClass>::read(const Value& v) {
  return read_enum<RetentionClass>(v, n::retention);
}
Value Codec<RetentionClass>::write(RetentionClass value, Allocator& alloc) { return write_enum(value, n::retention, alloc); }
void Codec<RetentionClass>::emit(RetentionClass value, Emitter& out) { emit_enum(value, n::retention, out); }

Read<RedactionReason> Codec<RedactionReason>::read(const Value& v) {
  return read_enum<RedactionReason>(v, n::redaction_reason);
}
Value Codec<RedactionReason>::write(RedactionReason value, Allocator& alloc) { return write_enum(value, n::redaction_reason, alloc); }
void Codec<RedactionReason>::emit(RedactionReason value, Emitter& out) { emit_enum(value, n::redaction_reason, out); }

}  // namespace tandrel_contracts::json
