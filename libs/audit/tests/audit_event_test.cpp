/*
 * Checks the audit event record in three ways. It checks how AuditEvent::create derives severity
 * from the result and the retention class from the category. It checks how the JSON form writes
 * members in declaration order, leaves out unset optionals, reads back and reports missing,
 * refused or repeated members. It checks how canonical_event_bytes sorts members. Expected texts
 * are compared byte for byte, so any change to a member's order, name or enum spelling shows as a
 * text mismatch. full_event and full_event_json must change together, because the round-trip test
 * writes one and reads the other.
 */
#include <rapidjson/pointer.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audit/audit_event.hpp"
#include "audit_test_support.hpp"
#include "contracts/content_hash.hpp"

namespace {

using namespace zz::audit;
using audit_test::at;
using audit_test::fixed_event;
using audit_test::write_text;
using audit_test::uuid;
namespace json = zz::contracts::json;

// Expected text of fixed_event() from the support header. Members appear in declaration order, not
// sorted, and every unset optional is absent, including the empty redaction_markers list.
constexpr const char* fixed_event_json =
    R"({"event_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b","product_id":"vellari",)"
    R"("actor":{"actor_type":"administrator","actor_id":"cli"},)"
    R"("target":{"target_type":"experiment","target_id":"exp-1"},)"
    R"("action":"labs.experiment.created","result":"success","severity":"info",)"
    R"("category":"configuration","occurred_at":"2025-03-01T12:00:00Z","retention_class":"operational"})";

// A well-formed blake3 hash text: the algorithm name, a colon and 64 hex digits, which
// ContentHash::from_str requires before the unchecked dereference below.
const std::string hash_text = "blake3:" + std::string(64, 'a');

// Every optional member set, two redaction markers (one with all its members).
AuditEvent full_event() {
  // Starts from fixed_event so that the required members match those in fixed_event_json and only
  // the optional ones are added.
  AuditEvent event = fixed_event();
  event.tenant_id = *zz::contracts::TenantId::from_str("11111111-1111-4111-8111-111111111111");
  event.workspace_id = *zz::contracts::WorkspaceId::from_str("22222222-2222-4222-8222-222222222222");
  event.source_node_id = uuid("33333333-3333-4333-8333-333333333333");
  // The bytes include 255, the largest u8, so the written form must hold unsigned integers; the
  // expected text shows [1,2,255].
  event.actor.display_name_encrypted = std::vector<std::uint8_t>{1, 2, 255};
  // A fractional second, which the expected text keeps as ".5" after a round trip.
  event.received_at = at("2025-03-01T12:00:01.5Z");
  event.correlation_id = "corr-7";
  event.metadata_encrypted = std::vector<std::uint8_t>{1, 2, 255};
  // The second marker leaves all three optional members unset, so both presence and absence inside
  // an array element are exercised; its expected text has only field_path and reason.
  event.redaction_markers = {
      RedactionMarker{"actor.actor_id", RedactionReason::PersonalData, uuid("44444444-4444-4444-8444-444444444444"),
                      at("2025-03-02T00:00:00Z"), uuid("55555555-5555-4555-8555-555555555555")},
      RedactionMarker{"target.target_id", RedactionReason::Secret, std::nullopt, std::nullopt, std::nullopt},
  };
  event.previous_event_hash = *zz::contracts::ContentHash::from_str(hash_text);
  return event;
}

// Expected writing of full_event. Optional members sit at their declaration positions between
// required ones, e.g. tenant_id and workspace_id come between event_id and product_id.
const std::string full_event_json =
    R"({"event_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
    R"("tenant_id":"11111111-1111-4111-8111-111111111111",)"
    R"("workspace_id":"22222222-2222-4222-8222-222222222222","product_id":"vellari",)"
    R"("source_node_id":"33333333-3333-4333-8333-333333333333",)"
    R"("actor":{"actor_type":"administrator","actor_id":"cli","display_name_encrypted":[1,2,255]},)"
    R"("target":{"target_type":"experiment","target_id":"exp-1"},)"
    R"("action":"labs.experiment.created","result":"success","severity":"info",)"
    R"("category":"configuration","occurred_at":"2025-03-01T12:00:00Z",)"
    R"("received_at":"2025-03-01T12:00:01.5Z","correlation_id":"corr-7",)"
    R"("metadata_encrypted":[1,2,255],"retention_class":"operational",)"
    R"("redaction_markers":[{"field_path":"actor.actor_id","reason":"personal_data",)"
    R"("redaction_policy_id":"44444444-4444-4444-8444-444444444444",)"
    R"("applied_at":"2025-03-02T00:00:00Z","applied_by":"55555555-5555-4555-8555-555555555555"},)"
    R"({"field_path":"target.target_id","reason":"secret"}],)"
    R"("previous_event_hash":")" + hash_text + R"("})";

// Goes through create, the path that derives severity and retention, with only the result and
// category varied; every other argument is fixed.
AuditEvent new_event(AuditResult result, AuditCategory category) {
  return AuditEvent::create(zz::contracts::vellari_product(), Actor{ActorType::System, std::nullopt, std::nullopt},
                            Target{"flag", std::nullopt}, "labs.flag.updated", result, category,
                            at("2025-03-01T12:00:00Z"));
}

// For each AuditResult, the table expects Failure, Denied and Expired to give Notice and the other
// four to give Info.
TEST(AuditEventCreate, SeverityFollowsResult) {
  struct Case {
    AuditResult result;
    Severity severity;
  };
  const Case cases[] = {
      {AuditResult::Success, Severity::Info},   {AuditResult::Failure, Severity::Notice},
      {AuditResult::Denied, Severity::Notice},  {AuditResult::Cancelled, Severity::Info},
      {AuditResult::Expired, Severity::Notice}, {AuditResult::Partial, Severity::Info},
      {AuditResult::Unknown, Severity::Info},
  };
  for (const Case& c : cases) {
    // Traces the enum's integer value so that a failing row can be identified.
    SCOPED_TRACE(static_cast<int>(c.result));
    EXPECT_EQ(severity_for(c.result), c.severity);
    // Confirms that create stores the same severity that severity_for returns.
    EXPECT_EQ(new_event(c.result, AuditCategory::System).severity, c.severity);
  }
}

// The table expects Security retention for authentication, authorization, key management, network
// exposure and security, PrivacySensitive only for privacy, and Operational for the rest.
TEST(AuditEventCreate, RetentionFollowsCategory) {
  struct Case {
    AuditCategory category;
    RetentionClass retention;
  };
  const Case cases[] = {
      {AuditCategory::Authentication, RetentionClass::Security},
      {AuditCategory::Authorization, RetentionClass::Security},
      {AuditCategory::Configuration, RetentionClass::Operational},
      {AuditCategory::KeyManagement, RetentionClass::Security},
      {AuditCategory::DeviceManagement, RetentionClass::Operational},
      {AuditCategory::DataAccess, RetentionClass::Operational},
      {AuditCategory::ServiceLifecycle, RetentionClass::Operational},
      {AuditCategory::NetworkExposure, RetentionClass::Security},
      {AuditCategory::Backup, RetentionClass::Operational},
      {AuditCategory::Restore, RetentionClass::Operational},
      {AuditCategory::Federation, RetentionClass::Operational},
      {AuditCategory::Policy, RetentionClass::Operational},
      {AuditCategory::Security, RetentionClass::Security},
      {AuditCategory::Privacy, RetentionClass::PrivacySensitive},
      {AuditCategory::System, RetentionClass::Operational},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.category));
    EXPECT_EQ(retention_for(c.category), c.retention);
    EXPECT_EQ(new_event(AuditResult::Success, c.category).retention_class, c.retention);
  }
}

// create generates a new event_id on each call, so two events differ there. Once b takes a's id,
// equality shows that every other member is determined by the arguments.
TEST(AuditEventCreate, IdenticalArgumentsDifferOnlyInEventId) {
  const AuditEvent a = new_event(AuditResult::Denied, AuditCategory::Privacy);
  AuditEvent b = new_event(AuditResult::Denied, AuditCategory::Privacy);
  EXPECT_NE(a.event_id, b.event_id);
  b.event_id = a.event_id;
  EXPECT_EQ(a, b);
}

TEST(AuditEventJson, NewEventLeavesOutEveryUnsetMember) {
  // The fixed event has no optional member set, so its text must equal fixed_event_json exactly.
  EXPECT_EQ(write_text(fixed_event()), fixed_event_json);
}

TEST(AuditEventJson, FullEventWritesMembersInOrderAndReadsBack) {
  // Writes first, then reads the expected text back. The read event must equal full_event, so each
  // written member reads back as the same value.
  EXPECT_EQ(write_text(full_event()), full_event_json);
  auto back = audit_test::read_text<AuditEvent>(full_event_json);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, full_event());
}

// A missing redaction_markers member reads as an empty vector rather than an error, which is why
// the result equals fixed_event.
TEST(AuditEventJson, AbsentRedactionMarkersReadAsEmpty) {
  auto event = audit_test::read_text<AuditEvent>(fixed_event_json);
  ASSERT_TRUE(event.has_value()) << event.error().message;
  EXPECT_TRUE(event->redaction_markers.empty());
  EXPECT_EQ(*event, fixed_event());
}

// Parses into a DOM and adds a zz_extra member at the top level, inside actor, inside target and
// inside the first marker. It then reads from the DOM directly, and each extra member must be
// skipped.
TEST(AuditEventJson, UnknownMembersIgnoredAtEveryLevel) {
  auto doc = json::parse(full_event_json);
  ASSERT_TRUE(doc.has_value());
  for (const char* place : {"/zz_extra", "/actor/zz_extra", "/target/zz_extra", "/redaction_markers/0/zz_extra"})
    rapidjson::GenericPointer<json::Value>(place).Set(*doc, "ignored");
  auto event = json::read<AuditEvent>(*doc);
  ASSERT_TRUE(event.has_value()) << event.error().message;
  EXPECT_EQ(*event, full_event());
}

// Erasing each required member gives an error naming only that member's key, with no path. For
// example, erasing /actor/actor_type gives "missing field `actor_type`".
TEST(AuditEventJson, MissingRequiredMembersAreNamed) {
  // The marker rows use index 1, the marker that holds nothing but its required members.
  const char* cases[][2] = {
      {"/event_id", "missing field `event_id`"},
      {"/product_id", "missing field `product_id`"},
      {"/actor", "missing field `actor`"},
      {"/target", "missing field `target`"},
      {"/action", "missing field `action`"},
      {"/result", "missing field `result`"},
      {"/severity", "missing field `severity`"},
      {"/category", "missing field `category`"},
      {"/occurred_at", "missing field `occurred_at`"},
      {"/retention_class", "missing field `retention_class`"},
      {"/actor/actor_type", "missing field `actor_type`"},
      {"/target/target_type", "missing field `target_type`"},
      {"/redaction_markers/1/field_path", "missing field `field_path`"},
      {"/redaction_markers/1/reason", "missing field `reason`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    auto doc = json::parse(full_event_json);
    ASSERT_TRUE(doc.has_value());
    // Asserting on Erase ensures that the pointer found the member; otherwise the case would test
    // nothing.
    ASSERT_TRUE(rapidjson::GenericPointer<json::Value>(c[0]).Erase(*doc));
    auto event = json::read<AuditEvent>(*doc);
    ASSERT_FALSE(event.has_value());
    EXPECT_EQ(event.error().message, c[1]);
  }
}

// An unknown enum spelling lists every accepted spelling in declaration order. A wrong JSON type
// names what was found and what was expected. Case and punctuation count, so "Info" and
// "federation-peer" are refused.
TEST(AuditEventJson, RefusedValuesReportTheReader) {
  const char* cases[][3] = {
      {"/result", R"("succeeded")",
       "unknown variant `succeeded`, expected one of `success`, `failure`, `denied`, `cancelled`, `expired`, "
       "`partial`, `unknown`"},
      {"/severity", R"("Info")",
       "unknown variant `Info`, expected one of `info`, `notice`, `warning`, `error`, `critical`"},
      {"/category", R"("audit")",
       "unknown variant `audit`, expected one of `authentication`, `authorization`, `configuration`, "
       "`key_management`, `device_management`, `data_access`, `service_lifecycle`, `network_exposure`, `backup`, "
       "`restore`, `federation`, `policy`, `security`, `privacy`, `system`"},
      {"/retention_class", R"("forever")",
       "unknown variant `forever`, expected one of `ephemeral`, `operational`, `security`, `compliance`, "
       "`privacy_sensitive`, `debug`, `user_controlled`, `legal_hold`"},
      {"/actor/actor_type", R"("federation-peer")",
       "unknown variant `federation-peer`, expected one of `user`, `administrator`, `device`, `service`, "
       "`product`, `federation_peer`, `system`, `unknown`"},
      {"/redaction_markers/0/reason", R"("pii")",
       "unknown variant `pii`, expected one of `personal_data`, `secret`, `location`, `user_content`, "
       "`policy_required`, `subject_request`, `audience_restricted`, `oversized`"},
      {"/result", "3", "invalid type: integer `3`, expected a string"},
      {"/metadata_encrypted", "[1,2,256]", "invalid value: integer `256`, expected u8"},
      {"/redaction_markers", "null", "invalid type: null, expected a sequence"},
      {"/actor", R"("cli")", R"(invalid type: string "cli", expected struct Actor)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c[0]) + " = " + c[1]);
    auto doc = json::parse(full_event_json);
    // The replacement is parsed as JSON, so "3" becomes an integer and "null" becomes null, not
    // strings.
    auto replacement = json::parse(c[1]);
    ASSERT_TRUE(doc.has_value() && replacement.has_value());
    // Set with doc's allocator copies the replacement into doc, since replacement belongs to a
    // separate document.
    rapidjson::GenericPointer<json::Value>(c[0]).Set(*doc, *replacement, doc->GetAllocator());
    auto event = json::read<AuditEvent>(*doc);
    ASSERT_FALSE(event.has_value());
    EXPECT_EQ(event.error().message, c[2]);
  }
}

// Each case replaces the first match of an opening key with a text that inserts another key before
// it. For example, {"event_id" becomes {"action":"x","event_id", so action appears twice at the
// top level; the second case does the same inside actor.
TEST(AuditEventJson, RepeatedMembersAreRefused) {
  const char* cases[][3] = {
      {R"({"event_id")", R"({"action":"x","event_id")", "duplicate field `action`"},
      {R"({"actor_type")", R"({"actor_id":"x","actor_type")", "duplicate field `actor_id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[2]);
    std::string text = full_event_json;
    // find returns the first match. Each pattern starts with "{", so it matches the opening of the
    // intended object, not a later key of the same name.
    text.replace(text.find(c[0]), std::string(c[0]).size(), c[1]);
    // The text itself is read because the duplicate has to be present in the input, not built
    // through the DOM.
    auto event = audit_test::read_text<AuditEvent>(text);
    ASSERT_FALSE(event.has_value());
    EXPECT_EQ(event.error().message, c[2]);
  }
}

// The canonical form sorts members byte-wise at every level (actor_id before actor_type, event_id
// after category) and omits unset optionals, unlike the declaration-order JSON form.
TEST(AuditEventCanonical, SortsMembersAndLeavesOutUnset) {
  auto bytes = canonical_event_bytes(fixed_event());
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
  EXPECT_EQ(*bytes,
            R"({"action":"labs.experiment.created","actor":{"actor_id":"cli","actor_type":"administrator"},)"
            R"("category":"configuration","event_id":"6f1c2a9e-3b4d-4e5f-8a7b-0c1d2e3f4a5b",)"
            R"("occurred_at":"2025-03-01T12:00:00Z","product_id":"vellari","result":"success",)"
            R"("retention_class":"operational","severity":"info",)"
            R"("target":{"target_id":"exp-1","target_type":"experiment"}})");
}

}  // namespace
