#pragma once
// Audit events: who did what to which target, with what result, when, and how
// long the record is kept.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/content_hash.hpp"
#include "contracts/enum_table.hpp"
#include "contracts/ids.hpp"
#include "contracts/json.hpp"
#include "contracts/slug.hpp"
#include "contracts/timestamp.hpp"

namespace tandrel_audit {

using tandrel_contracts::ContentHash;
using tandrel_contracts::Timestamp;

// The audit trail's own actor kinds.
enum class ActorType : std::uint8_t { User, Administrator, Device, Service, Product, FederationPeer, System, Unknown };

// How the audited action ended.
enum class AuditResult : std::uint8_t { Success, Failure, Denied, Cancelled, Expired, Partial, Unknown };

// How serious the event is.
enum class Severity : std::uint8_t { Info, Notice, Warning, Error, Critical };

// The area of the system the event belongs to.
enum class AuditCategory : std::uint8_t {
  Authentication, Authorization, Configuration, KeyManagement, DeviceManagement, DataAccess,
  ServiceLifecycle, NetworkExposure, Backup, Restore, Federation, Policy, Security, Privacy, System,
};

// How long the event must be kept.
enum class RetentionClass : std::uint8_t {
  Ephemeral, Operational, Security, Compliance, PrivacySensitive, Debug, UserControlled, LegalHold,
};

// Why a field was redacted.
enum class RedactionReason : std::uint8_t {
  PersonalData, Secret, Location, UserContent, PolicyRequired, SubjectRequest, AudienceRestricted, Oversized,
};

// Each value's JSON and display spellings, shared by the JSON codecs and the
// direct canonical writer so both spell them alike.
inline constexpr tandrel_contracts::EnumTable<ActorType, 8> actor_types{{
    {ActorType::User, "user", "User"},
    {ActorType::Administrator, "administrator", "Administrator"},
    {ActorType::Device, "device", "Device"},
    {ActorType::Service, "service", "Service"},
    {ActorType::Product, "product", "Product"},
    {ActorType::FederationPeer, "federation_peer", "FederationPeer"},
    {ActorType::System, "system", "System"},
    {ActorType::Unknown, "unknown", "Unknown"},
}};
inline constexpr tandrel_contracts::EnumTable<AuditResult, 7> audit_results{{
    {AuditResult::Success, "success", "Success"},
    {AuditResult::Failure, "failure", "Failure"},
    {AuditResult::Denied, "denied", "Denied"},
    {AuditResult::Cancelled, "cancelled", "Cancelled"},
    {AuditResult::Expired, "expired", "Expired"},
    {AuditResult::Partial, "partial", "Partial"},
    {AuditResult::Unknown, "unknown", "Unknown"},
}};
inline constexpr tandrel_contracts::EnumTable<Severity, 5> severities{{
    {Severity::Info, "info", "Info"},
    {Severity::Notice, "notice", "Notice"},
    {Severity::Warning, "warning", "Warning"},
    {Severity::Error, "error", "Error"},
    {Severity::Critical, "critical", "Critical"},
}};
inline constexpr tandrel_contracts::EnumTable<AuditCategory, 15> audit_categories{{
    {AuditCategory::Authentication, "authentication", "Authentication"},
    {AuditCategory::Authorization, "authorization", "Authorization"},
    {AuditCategory::Configuration, "configuration", "Configuration"},
    {AuditCategory::KeyManagement, "key_management", "KeyManagement"},
    {AuditCategory::DeviceManagement, "device_management", "DeviceManagement"},
    {AuditCategory::DataAccess, "data_access", "DataAccess"},
    {AuditCategory::ServiceLifecycle, "service_lifecycle", "ServiceLifecycle"},
    {AuditCategory::NetworkExposure, "network_exposure", "NetworkExposure"},
    {AuditCategory::Backup, "backup", "Backup"},
    {AuditCategory::Restore, "restore", "Restore"},
    {AuditCategory::Federation, "federation", "Federation"},
    {AuditCategory::Policy, "policy", "Policy"},
    {AuditCategory::Security, "security", "Security"},
    {AuditCategory::Privacy, "privacy", "Privacy"},
    {AuditCategory::System, "system", "System"},
}};
inline constexpr tandrel_contracts::EnumTable<RetentionClass, 8> retention_classes{{
    {RetentionClass::Ephemeral, "ephemeral", "Ephemeral"},
    {RetentionClass::Operational, "operational", "Operational"},
    {RetentionClass::Security, "security", "Security"},
    {RetentionClass::Compliance, "compliance", "Compliance"},
    {RetentionClass::PrivacySensitive, "privacy_sensitive", "PrivacySensitive"},
    {RetentionClass::Debug, "debug", "Debug"},
    {RetentionClass::UserControlled, "user_controlled", "UserControlled"},
    {RetentionClass::LegalHold, "legal_hold", "LegalHold"},
}};
inline constexpr tandrel_contracts::EnumTable<RedactionReason, 8> redaction_reasons{{
    {RedactionReason::PersonalData, "personal_data", "PersonalData"},
    {RedactionReason::Secret, "secret", "Secret"},
    {RedactionReason::Location, "location", "Location"},
    {RedactionReason::UserContent, "user_content", "UserContent"},
    {RedactionReason::PolicyRequired, "policy_required", "PolicyRequired"},
    {RedactionReason::SubjectRequest, "subject_request", "SubjectRequest"},
    {RedactionReason::AudienceRestricted, "audience_restricted", "AudienceRestricted"},
    {RedactionReason::Oversized, "oversized", "Oversized"},
}};
static_assert(tandrel_contracts::in_declaration_order(actor_types));
static_assert(tandrel_contracts::in_declaration_order(audit_results));
static_assert(tandrel_contracts::in_declaration_order(severities));
static_assert(tandrel_contracts::in_declaration_order(audit_categories));
static_assert(tandrel_contracts::in_declaration_order(retention_classes));
static_assert(tandrel_contracts::in_declaration_order(redaction_reasons));

// Who acted.
struct Actor {
  ActorType actor_type = ActorType::Unknown;
  std::optional<std::string> actor_id;
  std::optional<std::vector<std::uint8_t>> display_name_encrypted;

  friend bool operator==(const Actor&, const Actor&) = default;
};

// What was acted on.
struct Target {
  std::string target_type;
  std::optional<std::string> target_id;

  friend bool operator==(const Target&, const Target&) = default;
};

// One field that was redacted from an event.
struct RedactionMarker {
  std::string field_path;
  RedactionReason reason = RedactionReason::PersonalData;
  std::optional<tandrel_contracts::Uuid> redaction_policy_id;
  std::optional<Timestamp> applied_at;
  std::optional<tandrel_contracts::Uuid> applied_by;

  friend bool operator==(const RedactionMarker&, const RedactionMarker&) = default;
};

// An audit event; immutable once built except previous_event_hash, which the
// chain sets while appending.
struct AuditEvent {
  tandrel_contracts::AuditEventId event_id;
  std::optional<tandrel_contracts::TenantId> tenant_id;
  std::optional<tandrel_contracts::WorkspaceId> workspace_id;
  tandrel_contracts::Slug product_id;
  std::optional<tandrel_contracts::Uuid> source_node_id;
  Actor actor;
  Target target;
  std::string action;
  AuditResult result;
  Severity severity;
  AuditCategory category;
  Timestamp occurred_at;
  std::optional<Timestamp> received_at;
  std::optional<std::string> correlation_id;
  std::optional<std::vector<std::uint8_t>> metadata_encrypted;
  RetentionClass retention_class;
  std::vector<RedactionMarker> redaction_markers;
  std::optional<ContentHash> previous_event_hash;

  // A new event with a fresh event_id, severity derived from the result and
  // retention class from the category; every optional member unset.
  [[nodiscard]] static AuditEvent create(const tandrel_contracts::Slug& product, Actor actor, Target target,
                                         std::string action, AuditResult result, AuditCategory category,
                                         Timestamp occurred_at);

  friend bool operator==(const AuditEvent&, const AuditEvent&) = default;
};

// "notice" for failure, denied and expired; "info" otherwise.
[[nodiscard]] Severity severity_for(AuditResult result);
// security / operational / privacy_sensitive by category.
[[nodiscard]] RetentionClass retention_for(AuditCategory category);

// Canonical bytes of the event's JSON form (what the chain signs and hashes):
// exactly the bytes of canonical JSON applied to the event's JSON form, written
// without building that form. An event always has them; the error stays in the
// signature for callers that treat every encoding as fallible.
[[nodiscard]] std::expected<std::string, tandrel_contracts::CoreError> canonical_event_bytes(const AuditEvent& event);

// The same bytes as canonical_event_bytes, written into `out` (cleared first) so
// a caller encoding many events can reuse one buffer.
void write_canonical_event(const AuditEvent& event, std::string& out);

// The JSON names as stored (the tables' json column).
[[nodiscard]] std::string_view json_name(ActorType value);
[[nodiscard]] std::string_view json_name(AuditResult value);

}  // namespace tandrel_audit

namespace tandrel_contracts::json {

// JSON forms: members in declaration order, unset optionals and an empty
// redaction_markers left out; unknown members ignored when reading.
template <> struct Codec<tandrel_audit::ActorType> { static Read<tandrel_audit::ActorType> read(const Value&); static Value write(tandrel_audit::ActorType, Allocator&); static void emit(tandrel_audit::ActorType, Emitter&); };
template <> struct Codec<tandrel_audit::AuditResult> { static Read<tandrel_audit::AuditResult> read(const Value&); static Value write(tandrel_audit::AuditResult, Allocator&); static void emit(tandrel_audit::AuditResult, Emitter&); };
template <> struct Codec<tandrel_audit::Severity> { static Read<tandrel_audit::Severity> read(const Value&); static Value write(tandrel_audit::Severity, Allocator&); static void emit(tandrel_audit::Severity, Emitter&); };
template <> struct Codec<tandrel_audit::AuditCategory> { static Read<tandrel_audit::AuditCategory> read(const Value&); static Value write(tandrel_audit::AuditCategory, Allocator&); static void emit(tandrel_audit::AuditCategory, Emitter&); };
template <> struct Codec<tandrel_audit::RetentionClass> { static Read<tandrel_audit::RetentionClass> read(const Value&); static Value write(tandrel_audit::RetentionClass, Allocator&); static void emit(tandrel_audit::RetentionClass, Emitter&); };
template <> struct Codec<tandrel_audit::RedactionReason> { static Read<tandrel_audit::RedactionReason> read(const Value&); static Value write(tandrel_audit::RedactionReason, Allocator&); static void emit(tandrel_audit::RedactionReason, Emitter&); };
template <> struct Codec<tandrel_audit::Actor> { static Read<tandrel_audit::Actor> read(const Value&); static Value write(const tandrel_audit::Actor&, Allocator&); static void emit(const tandrel_audit::Actor&, Emitter&); };
template <> struct Codec<tandrel_audit::Target> { static Read<tandrel_audit::Target> read(const Value&); static Value write(const tandrel_audit::Target&, Allocator&); static void emit(const tandrel_audit::Target&, Emitter&); };
template <> struct Codec<tandrel_audit::RedactionMarker> { static Read<tandrel_audit::RedactionMarker> read(const Value&); static Value write(const tandrel_audit::RedactionMarker&, Allocator&); };
template <> struct Codec<tandrel_audit::AuditEvent> { static Read<tandrel_audit::AuditEvent> read(const Value&); static Value write(const tandrel_audit::AuditEvent&, Allocator&); static void emit(const tandrel_audit::AuditEvent&, Emitter&); };

}  // namespace tandrel_contracts::json
