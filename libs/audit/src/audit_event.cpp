/*
 * Creates audit events with only the caller's required facts filled in, and derives two members
 * from them: severity from the result and retention class from the category. Each call draws a new
 * event id, so two events with the same content still hash differently. Every optional member,
 * previous_event_hash included, starts empty.
 */
#include "audit/audit_event.hpp"

#include <utility>


namespace zz::audit {

AuditEvent AuditEvent::create(const zz::contracts::Slug& product, Actor actor, Target target, std::string action,
                              AuditResult result, AuditCategory category, Timestamp occurred_at) {
  return AuditEvent{
      .event_id = zz::contracts::AuditEventId::generate(),
      .tenant_id = std::nullopt,
      .workspace_id = std::nullopt,
      .product_id = product,
      .source_node_id = std::nullopt,
      .actor = std::move(actor),
      .target = std::move(target),
      .action = std::move(action),
      .result = result,
      .severity = severity_for(result),
      .category = category,
      .occurred_at = occurred_at,
      .received_at = std::nullopt,
      .correlation_id = std::nullopt,
      .metadata_encrypted = std::nullopt,
      .retention_class = retention_for(category),
      .redaction_markers = {},
      .previous_event_hash = std::nullopt,
  };
}

// Failure, Denied and Expired give Notice, and every other result gives Info, so this never yields
// Warning, Error or Critical. The return after the switch covers a value outside the named
// enumerators.
Severity severity_for(AuditResult result) {
  switch (result) {
    case AuditResult::Failure:
    case AuditResult::Denied:
    case AuditResult::Expired:
      return Severity::Notice;
    case AuditResult::Success:
    case AuditResult::Cancelled:
    case AuditResult::Partial:
    case AuditResult::Unknown:
      return Severity::Info;
  }
  return Severity::Info;
}

// For example, Privacy gives PrivacySensitive, Authentication gives Security and Backup gives
// Operational. The final return handles out-of-range values.
RetentionClass retention_for(AuditCategory category) {
  switch (category) {
    case AuditCategory::Authentication:
    case AuditCategory::Authorization:
    case AuditCategory::KeyManagement:
    case AuditCategory::NetworkExposure:
    case AuditCategory::Security:
      return RetentionClass::Security;
    case AuditCategory::Privacy:
      return RetentionClass::PrivacySensitive;
    case AuditCategory::Configuration:
    case AuditCategory::DeviceManagement:
    case AuditCategory::DataAccess:
    case AuditCategory::ServiceLifecycle:
    case AuditCategory::Backup:
    case AuditCategory::Restore:
    case AuditCategory::Federation:
    case AuditCategory::Policy:
    case AuditCategory::System:
      return RetentionClass::Operational;
  }
  return RetentionClass::Operational;
}

}  // namespace zz::audit
