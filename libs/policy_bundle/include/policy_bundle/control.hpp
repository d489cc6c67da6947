#pragma once
// The controls a policy pack implements: their categories and references.

#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/enum_table.hpp"
#include "contracts/json.hpp"

namespace zz::policy_bundle {

// The area a control belongs to.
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

// Each category's JSON and display spellings.
inline constexpr zz::contracts::EnumTable<ControlCategory, 15> control_categories{{
    {ControlCategory::Access, "access", "Access"},
    {ControlCategory::Authentication, "authentication", "Authentication"},
    {ControlCategory::DevicePosture, "device_posture", "DevicePosture"},
    {ControlCategory::Encryption, "encryption", "Encryption"},
    {ControlCategory::Retention, "retention", "Retention"},
    {ControlCategory::Backup, "backup", "Backup"},
    {ControlCategory::Monitoring, "monitoring", "Monitoring"},
    {ControlCategory::PatchManagement, "patch_management", "PatchManagement"},
    {ControlCategory::UpdateManagement, "update_management", "UpdateManagement"},
    {ControlCategory::NetworkExposure, "network_exposure", "NetworkExposure"},
    {ControlCategory::Federation, "federation", "Federation"},
    {ControlCategory::Audit, "audit", "Audit"},
    {ControlCategory::Privacy, "privacy", "Privacy"},
    {ControlCategory::Deployment, "deployment", "Deployment"},
    {ControlCategory::IncidentResponse, "incident_response", "IncidentResponse"},
}};
static_assert(zz::contracts::in_declaration_order(control_categories));

// The snake-case JSON name of `category`.
[[nodiscard]] std::string_view json_name(ControlCategory category);

// One control that a pack implements.
struct ControlRef {
  std::string control_code;
  ControlCategory category;
  std::string title;

  friend bool operator==(const ControlRef&, const ControlRef&) = default;
};

}  // namespace zz::policy_bundle

namespace zz::contracts::json {

// One of the fifteen JSON names; any other name is an unknown variant listing
// them all.
template <>
struct Codec<zz::policy_bundle::ControlCategory> {
  static Read<zz::policy_bundle::ControlCategory> read(const Value& v);
  static Value write(zz::policy_bundle::ControlCategory category, Allocator& alloc);
};

// control_code, category, title in this order; all required.
template <>
struct Codec<zz::policy_bundle::ControlRef> {
  static Read<zz::policy_bundle::ControlRef> read(const Value& v);
  static Value write(const zz::policy_bundle::ControlRef& control, Allocator& alloc);
};

}  // namespace zz::contracts::json
