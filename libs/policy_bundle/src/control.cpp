/*
 * Maps control categories and control references to and from JSON. The control_categories table
 * serves both the json_name lookup and the enum codec, so a category's JSON spelling is defined in
 * one place. The body tests show that reading refuses any other string, a capitalised name
 * included, and that the error lists the accepted names in table order. Every member of a
 * ControlRef is required.
 */
#include "policy_bundle/control.hpp"

#include "contracts/enum_table.hpp"
#include "contracts/json_record.hpp"

namespace zz::policy_bundle {

std::string_view json_name(ControlCategory category) {
  return zz::contracts::enum_row(category, control_categories).json;
}

}  // namespace zz::policy_bundle

namespace zz::contracts::json {

using zz::policy_bundle::ControlCategory;
using zz::policy_bundle::ControlRef;

Read<ControlCategory> Codec<ControlCategory>::read(const Value& v) {
  return read_enum(v, zz::policy_bundle::control_categories);
}

Value Codec<ControlCategory>::write(ControlCategory category, Allocator& alloc) {
  return write_enum(category, zz::policy_bundle::control_categories, alloc);
}

namespace {

constexpr auto control_fields =
    record_fields<ControlRef>("struct ControlRef", "ControlRef", required("control_code", &ControlRef::control_code),
                              required("category", &ControlRef::category), required("title", &ControlRef::title));

}  // namespace

Read<ControlRef> Codec<ControlRef>::read(const Value& v) { return read_record(v, control_fields); }

Value Codec<ControlRef>::write(const ControlRef& control, Allocator& alloc) {
  return write_record(control, control_fields, alloc);
}

}  // namespace zz::contracts::json
