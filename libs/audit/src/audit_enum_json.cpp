// JSON names of the audit enumerations.

#include "audit/audit_event.hpp"
#include "contracts/json_enum.hpp"

namespace tandrel_contracts::json {
namespace {

using namespace tandrel_audit;

constexpr EnumNames<8> actor_type_names{
    "user", "administrator", "device", "service", "product", "federation_peer", "system", "unknown"};
constexpr EnumNames<7> result_names{"success", "failure", "denied",  "cancelled",
                                                       "expired", "partial", "unknown"};
constexpr EnumNames<5> severity_names{"info", "notice", "warning", "error", "critical"};
constexpr EnumNames<15> category_names{
    "authentication", "authorization", "configuration", "key_management", "device_management",
    "data_access",    "service_lifecycle", "network_exposure", "backup",   "restore",
    "federation",     "policy",        "security",      "privacy",        "system"};
constexpr EnumNames<8> retention_names{"ephemeral", "operational",       "security",
                                                          "compliance", "privacy_sensitive", "debug",
                                                          "user_controlled", "legal_hold"};
constexpr EnumNames<8> redaction_reason_names{
    "personal_data",   "secret",          "location",            "user_content",
    "policy_required", "subject_request", "audience_restricted", "oversized"};

}  // namespace

Read<ActorType> Codec<ActorType>::read(const Value& v) { return read_enum<ActorType>(v, actor_type_names); }
Value Codec<ActorType>::write(ActorType value, Allocator& alloc) { return write_enum(value, actor_type_names, alloc); }

Read<AuditResult> Codec<AuditResult>::read(const Value& v) { return read_enum<AuditResult>(v, result_names); }
Value Codec<AuditResult>::write(AuditResult value, Allocator& alloc) { return write_enum(value, result_names, alloc); }

Read<Severity> Codec<Severity>::read(const Value& v) { return read_enum<Severity>(v, severity_names); }
Value Codec<Severity>::write(Severity value, Allocator& alloc) { return write_enum(value, severity_names, alloc); }

Read<AuditCategory> Codec<AuditCategory>::read(const Value& v) {
  return read_enum<AuditCategory>(v, category_names);
}
Value Codec<AuditCategory>::write(AuditCategory value, Allocator& alloc) {
  return write_enum(value, category_names, alloc);
}

Read<RetentionClass> Codec<RetentionClass>::read(const Value& v) {
  return read_enum<RetentionClass>(v, retention_names);
}
Value Codec<RetentionClass>::write(RetentionClass value, Allocator& alloc) {
  return write_enum(value, retention_names, alloc);
}

Read<RedactionReason> Codec<RedactionReason>::read(const Value& v) {
  return read_enum<RedactionReason>(v, redaction_reason_names);
}
Value Codec<RedactionReason>::write(RedactionReason value, Allocator& alloc) {
  return write_enum(value, redaction_reason_names, alloc);
}

}  // namespace tandrel_contracts::json
