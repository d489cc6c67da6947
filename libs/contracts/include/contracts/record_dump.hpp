#pragma once
// The structured dump of a record described by its member table (see
// json_record.hpp): "Name {" then each member as `name: value` in row order.
// A member's value is dumped by the first form that fits its type: Some/None
// for an optional; the quoted form for text; true/false; the debug form of
// identifiers, timestamps and other contract values; the display name of an
// enum; the record's or variant's own dump(); a list of the elements.

#include <concepts>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "contracts/dump.hpp"
#include "contracts/json_record.hpp"

namespace zz::contracts {

template <class T>
[[nodiscard]] DumpNode dump_value(const T& value);

namespace dump_detail {

template <class T>
concept HasDebug = requires(const T& v) {
  { v.debug() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasDisplayName = std::is_enum_v<T> && requires(const T& v) { std::string(display_name(v)); };
template <class T>
concept HasDump = requires(const T& v) {
  { dump(v) } -> std::same_as<DumpNode>;
};

template <class T>
struct VectorOf : std::false_type {};
template <class T>
struct VectorOf<std::vector<T>> : std::true_type {};

}  // namespace dump_detail

template <class T>
DumpNode dump_value(const T& value) {
  if constexpr (json::detail::IsOptional<T>::value) {
    return value ? DumpNode::some(dump_value(*value)) : DumpNode::none();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return DumpNode::text(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return DumpNode::boolean(value);
  } else if constexpr (dump_detail::HasDebug<T>) {
    return DumpNode::leaf(value.debug());
  } else if constexpr (dump_detail::HasDisplayName<T>) {
    return DumpNode::leaf(std::string(display_name(value)));
  } else if constexpr (dump_detail::HasDump<T>) {
    return dump(value);
  } else {
    static_assert(dump_detail::VectorOf<T>::value, "no dump form for this member type");
    std::vector<DumpNode> items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(dump_value(item));
    return DumpNode::list(std::move(items));
  }
}

// The record's dump, named by its table's dump name.
template <class Record, class... Fields>
[[nodiscard]] DumpNode dump_record(const Record& record, const json::RecordFields<Record, Fields...>& table) {
  std::vector<std::pair<std::string, DumpNode>> members;
  members.reserve(sizeof...(Fields));
  std::apply(
      [&](const auto&... field) {
        (members.emplace_back(field.name,
                              field.dump != nullptr ? field.dump(record.*field.member) : dump_value(record.*field.member)),
         ...);
      },
      table.fields);
  return DumpNode::record(table.dump_name, std::move(members));
}

}  // namespace zz::contracts
