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

namespace zz::audit {

using zz::contracts::ContentHash;
using zz::contracts::Timestamp;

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
inline constexpr zz::contracts::EnumTable<ActorType, 8> actor_types{{
    {ActorType::User, "user", "User"},
    {ActorType::Administrator, "administrator", "Administrator"},
    {ActorType::Device, "device", "Device"},
    {ActorType::Service, "service", "Service"},
    {ActorType::Product, "product", "Product"},
    {ActorType::FederationPeer, "federation_peer", "FederationPeer"},
    {ActorType::System, "system", "System"},
    {ActorType::Unknown, "unknown", "Unknown"},
}};
inline constexpr zz::contracts::EnumTable<AuditResult, 7> audit_results{{
    {AuditResult::Success, "success", "Success"},
    {AuditResult::Failure, "failure", "Failure"},
    {AuditResult::Denied, "denied", "Denied"},
    {AuditResult::Cancelled, "cancelled", "Cancelled"},
    {AuditResult::Expired, "expired", "Expired"},
    {AuditResult::Partial, "partial", "Partial"},
    {AuditResult::Unknown, "unknown", "Unknown"},
}};
inline constexpr zz::contracts::EnumTable<Severity, 5> severities{{
    {Severity::Info, "info", "Info"},
    {Severity::Notice, "notice", "Notice"},
    {Severity::Warning, "warning", "Warning"},
    {Severity::Error, "error", "Error"},
    {Severity::Critical, "critical", "Critical"},
}};
inline constexpr zz::contracts::EnumTable<AuditCategory, 15> audit_categories{{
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
inline constexpr zz::contracts::EnumTable<RetentionClass, 8> retention_classes{{
    {RetentionClass::Ephemeral, "ephemeral", "Ephemeral"},
    {RetentionClass::Operational, "operational", "Operational"},
    {RetentionClass::Security, "security", "Security"},
    {RetentionClass::Compliance, "compliance", "Compliance"},
    {RetentionClass::PrivacySensitive, "privacy_sensitive", "PrivacySensitive"},
    {RetentionClass::Debug, "debug", "Debug"},
    {RetentionClass::UserControlled, "user_controlled", "UserControlled"},
    {RetentionClass::LegalHold, "legal_hold", "LegalHold"},
}};
inline constexpr zz::contracts::EnumTable<RedactionReason, 8> redaction_reasons{{
    {RedactionReason::PersonalData, "personal_data", "PersonalData"},
    {RedactionReason::Secret, "secret", "Secret"},
    {RedactionReason::Location, "location", "Location"},
    {RedactionReason::UserContent, "user_content", "UserContent"},
    {RedactionReason::PolicyRequired, "policy_required", "PolicyRequired"},
    {RedactionReason::SubjectRequest, "subject_request", "SubjectRequest"},
    {RedactionReason::AudienceRestricted, "audience_restricted", "AudienceRestricted"},
    {RedactionReason::Oversized, "oversized", "Oversized"},
}};
static_assert(zz::contracts::in_declaration_order(actor_types));
static_assert(zz::contracts::in_declaration_order(audit_results));
static_assert(zz::contracts::in_declaration_order(severities));
static_assert(zz::contracts::in_declaration_order(audit_categories));
static_assert(zz::contracts::in_declaration_order(retention_classes));
static_assert(zz::contracts::in_declaration_order(redaction_reasons));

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
  std::optional<zz::contracts::Uuid> redaction_policy_id;
  std::optional<Timestamp> applied_at;
  std::optional<zz::contracts::Uuid> applied_by;

  friend bool operator==(const RedactionMarker&, const RedactionMarker&) = default;
};

// An audit event; immutable once built except previous_event_hash, which the
// chain sets while appending.
struct AuditEvent {
  zz::contracts::AuditEventId event_id;
  std::optional<zz::contracts::TenantId> tenant_id;
  std::optional<zz::contracts::WorkspaceId> workspace_id;
  zz::contracts::Slug product_id;
  std::optional<zz::contracts::Uuid> source_node_id;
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
  [[nodiscard]] static AuditEvent create(const zz::contracts::Slug& product, Actor actor, Target target,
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
[[nodiscard]] std::expected<std::string, zz::contracts::CoreError> canonical_event_bytes(const AuditEvent& event);

// The same bytes as canonical_event_bytes, written into `out` (cleared first) so
// a caller encoding many events can reuse one buffer.
void write_canonical_event(const AuditEvent& event, std::string& out);

// The JSON names as stored (the tables' json column).
[[nodiscard]] std::string_view json_name(ActorType value);
[[nodiscard]] std::string_view json_name(AuditResult value);

}  // namespace zz::audit

namespace zz::contracts::json {

// JSON forms: members in declaration order, unset optionals and an empty
// redaction_markers left out; unknown members ignored when reading.
template <> struct Codec<zz::audit::ActorType> { static Read<zz::audit::ActorType> read(const Value&); static Value write(zz::audit::ActorType, Allocator&); static void emit(zz::audit::ActorType, Emitter&); };
template <> struct Codec<zz::audit::AuditResult> { static Read<zz::audit::AuditResult> read(const Value&); static Value write(zz::audit::AuditResult, Allocator&); static void emit(zz::audit::AuditResult, Emitter&); };
template <> struct Codec<zz::audit::Severity> { static Read<zz::audit::Severity> read(const Value&); static Value write(zz::audit::Severity, Allocator&); static void emit(zz::audit::Severity, Emitter&); };
template <> struct Codec<zz::audit::AuditCategory> { static Read<zz::audit::AuditCategory> read(const Value&); static Value write(zz::audit::AuditCategory, Allocator&); static void emit(zz::audit::AuditCategory, Emitter&); };
template <> struct Codec<zz::audit::RetentionClass> { static Read<zz::audit::RetentionClass> read(const Value&); static Value write(zz::audit::RetentionClass, Allocator&); static void emit(zz::audit::RetentionClass, Emitter&); };
template <> struct Codec<zz::audit::RedactionReason> { static Read<zz::audit::RedactionReason> read(const Value&); static Value write(zz::audit::RedactionReason, Allocator&); static void emit(zz::audit::RedactionReason, Emitter&); };
template <> struct Codec<zz::audit::Actor> { static Read<zz::audit::Actor> read(const Value&); static Value write(const zz::audit::Actor&, Allocator&); static void emit(const zz::audit::Actor&, Emitter&); };
template <> struct Codec<zz::audit::Target> { static Read<zz::audit::Target> read(const Value&); static Value write(const zz::audit::Target&, Allocator&); static void emit(const zz::audit::Target&, Emitter&); };
template <> struct Codec<zz::audit::RedactionMarker> { static Read<zz::audit::RedactionMarker> read(const Value&); static Value write(const zz::audit::RedactionMarker&, Allocator&); };
template <> struct Codec<zz::audit::AuditEvent> { static Read<zz::audit::AuditEvent> read(const Value&); static Value write(const zz::audit::AuditEvent&, Allocator&); static void emit(const zz::audit::AuditEvent&, Emitter&); };

}  // namespace zz::contracts::json
