#include "policy_bundle/control.hpp"

#include "contracts/json_enum.hpp"

namespace zorvane_bundle {

namespace {

constexpr tandrel_contracts::EnumNames<15> category_names{
    "access",           "authentication",    "device_posture", "encryption", "retention",
    "backup",           "monitoring",        "patch_management", "update_management", "network_exposure",
    "federation",       "audit",             "privacy",        "deployment", "incident_response"};

}  // namespace

std::string_view json_name(ControlCategory category) { return tandrel_contracts::enum_name(category, category_names); }

}  // namespace zorvane_bundle

namespace tandrel_contracts::json {

using zorvane_bundle::ControlCategory;
using zorvane_bundle::ControlRef;

Read<ControlCategory> Codec<ControlCategory>::read(const Value& v) {
  return read_enum<ControlCategory>(v, zorvane_bundle::category_names);
}

Value Codec<ControlCategory>::write(ControlCategory category, Allocator& alloc) {
  return write_enum(category, zorvane_bundle::category_names, alloc);
}

Read<ControlRef> Codec<ControlRef>::read(const Value& v) {
  const auto object = ZZ_TRY(ObjectReader::open(v, "struct ControlRef", {"control_code", "category", "title"}));
  auto control_code = ZZ_TRY(object.required<std::string>("control_code"));
  auto category = ZZ_TRY(object.required<ControlCategory>("category"));
  auto title = ZZ_TRY(object.required<std::string>("title"));
  return ControlRef{.control_code = std::move(control_code), .category = category, .title = std::move(title)};
}

Value Codec<ControlRef>::write(const ControlRef& control, Allocator& alloc) {
  return ObjectBuilder(alloc)
      .field("control_code", control.control_code)
      .field("category", control.category)
      .field("title", control.title)
      .build();
}

}  // namespace tandrel_contracts::json
