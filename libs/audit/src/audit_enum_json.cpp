// JSON names of the audit enumerations; each table lists the names in the
// enumeration's declaration order, so a value's index is its name's index.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "audit/audit_event.hpp"

namespace tandrel_contracts::json {
namespace {

using namespace tandrel_audit;

constexpr std::array<std::string_view, 8> actor_type_names{
    "user", "administrator", "device", "service", "product", "federation_peer", "system", "unknown"};
constexpr std::array<std::string_view, 7> result_names{"success", "failure", "denied",  "cancelled",
                                                       "expired", "partial", "unknown"};
constexpr std::array<std::string_view, 5> severity_names{"info", "notice", "warning", "error", "critical"};
constexpr std::array<std::string_view, 15> category_names{
    "authentication", "authorization", "configuration", "key_management", "device_management",
    "data_access",    "service_lifecycle", "network_exposure", "backup",   "restore",
    "federation",     "policy",        "security",      "privacy",        "system"};
constexpr std::array<std::string_view, 8> retention_names{"ephemeral", "operational",       "security",
                                                          "compliance", "privacy_sensitive", "debug",
                                                          "user_controlled", "legal_hold"};
constexpr std::array<std::string_view, 8> redaction_reason_names{
    "personal_data",   "secret",          "location",            "user_content",
    "policy_required", "subject_request", "audience_restricted", "oversized"};

template <std::size_t N, std::size_t... I>
JsonError unknown_name(std::string_view found, const std::array<std::string_view, N>& names,
                       std::index_sequence<I...>) {
  return unknown_variant(found, {names[I]...});
}

template <class E, std::size_t N>
Read<E> read_enum(const Value& v, const std::array<std::string_view, N>& names) {
  const std::string text = ZZ_TRY(Codec<std::string>::read(v));
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::unexpected(unknown_name(text, names, std::make_index_sequence<N>{}));
}

template <class E, std::size_t N>
Value write_enum(E value, const std::array<std::string_view, N>& names, Allocator& alloc) {
  // at(): a value outside the enumeration stops loudly instead of reading past the table.
  return string_value(names.at(static_cast<std::size_t>(value)), alloc);
}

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
