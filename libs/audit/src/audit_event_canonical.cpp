// Canonical bytes of an event written straight from the record. The generic
// path (build a JSON value, then canonicalise it) allocates a node per member
// and sorts every object; verifying a long log does this once per event, so the
// members are written here in their canonical (byte-wise sorted) order with
// the same string normalisation and escaping. The tests hold both paths to
// the same bytes.

#include <algorithm>
#include <string>
#include <string_view>

#include "audit/audit_event.hpp"
#include "contracts/canonical_json.hpp"

namespace zz::audit {
namespace {

namespace json = zz::contracts::json;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The members of one object, opened on construction and closed on close().
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

  // Starts the member `key` (plain ASCII without escapes); its value follows.
  std::string& member(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;
    out_ += "\":";
    return out_;
  }

  void text(std::string_view key, std::string_view value) { write_text(member(key), value); }

  template <class E, std::size_t N>
  void name(std::string_view key, E value, const zz::contracts::EnumTable<E, N>& table) {
    write_text(member(key), zz::contracts::enum_row(value, table).json);
  }

  void bytes(std::string_view key, const std::vector<std::uint8_t>& value) {
    std::string& out = member(key);
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i != 0) out += ',';
      out += std::to_string(value[i]);
    }
    out += ']';
  }

  void close() { out_ += '}'; }

  static void write_text(std::string& out, std::string_view value) {
    if (is_ascii(value)) {
      json::append_json_string(out, value);
    } else {
      json::append_json_string(out, zz::contracts::normalize_string(value));
    }
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void write_actor(std::string& out, const Actor& actor) {
  ObjectWriter o(out);
  if (actor.actor_id) o.text("actor_id", *actor.actor_id);
  o.name("actor_type", actor.actor_type, actor_types);
  if (actor.display_name_encrypted) o.bytes("display_name_encrypted", *actor.display_name_encrypted);
  o.close();
}

void write_target(std::string& out, const Target& target) {
  ObjectWriter o(out);
  if (target.target_id) o.text("target_id", *target.target_id);
  o.text("target_type", target.target_type);
  o.close();
}

void write_marker(std::string& out, const RedactionMarker& marker) {
  ObjectWriter o(out);
  if (marker.applied_at) o.text("applied_at", marker.applied_at->to_rfc3339());
  if (marker.applied_by) o.text("applied_by", marker.applied_by->to_string());
  o.text("field_path", marker.field_path);
  o.name("reason", marker.reason, redaction_reasons);
  if (marker.redaction_policy_id) o.text("redaction_policy_id", marker.redaction_policy_id->to_string());
  o.close();
}

}  // namespace

void write_canonical_event(const AuditEvent& event, std::string& out) {
  out.clear();
  ObjectWriter o(out);
  o.text("action", event.action);
  write_actor(o.member("actor"), event.actor);
  o.name("category", event.category, audit_categories);
  if (event.correlation_id) o.text("correlation_id", *event.correlation_id);
  o.text("event_id", event.event_id.to_string());
  if (event.metadata_encrypted) o.bytes("metadata_encrypted", *event.metadata_encrypted);
  o.text("occurred_at", event.occurred_at.to_rfc3339());
  if (event.previous_event_hash) o.text("previous_event_hash", event.previous_event_hash->to_string());
  o.text("product_id", event.product_id.to_string());
  if (event.received_at) o.text("received_at", event.received_at->to_rfc3339());
  if (!event.redaction_markers.empty()) {
    std::string& markers = o.member("redaction_markers");
    markers += '[';
    for (std::size_t i = 0; i < event.redaction_markers.size(); ++i) {
      if (i != 0) markers += ',';
      write_marker(markers, event.redaction_markers[i]);
    }
    markers += ']';
  }
  o.name("result", event.result, audit_results);
  o.name("retention_class", event.retention_class, retention_classes);
  o.name("severity", event.severity, severities);
  if (event.source_node_id) o.text("source_node_id", event.source_node_id->to_string());
  write_target(o.member("target"), event.target);
  if (event.tenant_id) o.text("tenant_id", event.tenant_id->to_string());
  if (event.workspace_id) o.text("workspace_id", event.workspace_id->to_string());
  o.close();
}

std::expected<std::string, zz::contracts::CoreError> canonical_event_bytes(const AuditEvent& event) {
  std::string out;
  write_canonical_event(event, out);
  return out;
}

std::string_view json_name(ActorType value) { return zz::contracts::enum_row(value, actor_types).json; }

std::string_view json_name(AuditResult value) { return zz::contracts::enum_row(value, audit_results).json; }

}  // namespace zz::audit
