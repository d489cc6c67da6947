#pragma once
// The controls a policy pack implements: their categories and references.

#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/json.hpp"

namespace zorvane_bundle {

// The area a control belongs to. JSON names, in declaration order: "access",
// "authentication", "device_posture", "encryption", "retention", "backup",
// "monitoring", "patch_management", "update_management", "network_exposure",
// "federation", "audit", "privacy", "deployment", "incident_response".
enum class ControlCategory : std::uint8_t {
  Access,
  Authentication,
  DevicePosture,
  Encryption,
  Retention,
  Backup,
  Monitoring,
  PatchManagement,
  UpdateManagement,
  NetworkExposure,
  Federation,
  Audit,
  Privacy,
  Deployment,
  IncidentResponse,
};

// The snake-case JSON name of `category`.
[[nodiscard]] std::string_view json_name(ControlCategory category);

// One control that a pack implements.
struct ControlRef {
  std::string control_code;
  ControlCategory category;
  std::string title;

  friend bool operator==(const ControlRef&, const ControlRef&) = default;
};

}  // namespace zorvane_bundle

namespace tandrel_contracts::json {

// One of the fifteen JSON names; any other name is an unknown variant listing
// them all.
template <>
struct Codec<zorvane_bundle::ControlCategory> {
  static Read<zorvane_bundle::ControlCategory> read(const Value& v);
  static Value write(zorvane_bundle::ControlCategory category, Allocator& alloc);
};

// control_code, category, title in this order; all required.
template <>
struct Codec<zorvane_bundle::ControlRef> {
  static Read<zorvane_bundle::ControlRef> read(const Value& v);
  static Value write(const zorvane_bundle::ControlRef& control, Allocator& alloc);
};

}  // namespace tandrel_contracts::json
