/*
 * Maps ControlCategory to and from its JSON names through the control_categories table, for
 * json_name as well as for the codec. ControlRef is read and written from one field descriptor, so
 * the two directions cannot drift apart.
 */
#include "policy_bundle/control.hpp"

#include "contracts/enum_table.hpp"
#include "contracts/json_record.hpp"

namespace zorvane_bundle {

std::string_view json_name(ControlCategory category) {
  return tandrel_contracts::enum_row(category, control_categories).json;
}

}  // namespace zorvane_bundle

namespace tandrel_contracts::json {

using zorvane_bundle::ControlCategory;
using zorvane_bundle::ControlRef;

Read<ControlCategory> Codec<ControlCategory>::read(const Value& v) {
  return read_enum(v, zorvane_bundle::control_categories);
}

Value Codec<ControlCategory>::write(ControlCategory category, Allocator& alloc) {
  return write_enum(category, zorvane_bundle::control_categories, alloc);
}

namespace {

// One constexpr descriptor lists the three required fields in order, and both read_record and
// write_record use it.
constexpr auto control_fields =
    record_fields<ControlRef>("struct ControlRef", "ControlRef", required("control_code", &ControlRef::control_code),
                              required("category", &ControlRef::category), required("title", &ControlRef::title));

}  // namespace

Read<ControlRef> Codec<ControlRef>::read(const Value& v) { return read_record(v, control_fields); }

Value Codec<ControlRef>::write(const ControlRef& control, Allocator& alloc) {
  return write_record(control, control_fields, alloc);
}

}  // namespace tandrel_contracts::json
