#pragma once
// Enumerations written as names: one table per enumeration, listing the names
// in declaration order, so a value's index is its name's index.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "contracts/json.hpp"

namespace zz::contracts {

template <std::size_t N>
using EnumNames = std::array<std::string_view, N>;

// The name of `value` in `names`; a value outside the table stops loudly
// instead of reading past it.
template <class E, std::size_t N>
[[nodiscard]] std::string_view enum_name(E value, const EnumNames<N>& names) {
  return names.at(static_cast<std::size_t>(value));
}

}  // namespace zz::contracts

namespace zz::contracts::json {

namespace detail {
template <std::size_t N, std::size_t... I>
JsonError unknown_enum_name(std::string_view found, const EnumNames<N>& names, std::index_sequence<I...>) {
  return unknown_variant(found, {names[I]...});
}
}  // namespace detail

// Reads a JSON string naming one value of the table; any other name is refused
// as an unknown variant listing every accepted name.
template <class E, std::size_t N>
[[nodiscard]] Read<E> read_enum(const Value& v, const EnumNames<N>& names) {
  if (!v.IsString()) return std::unexpected(invalid_type(v, "a string"));
  const std::string_view text(v.GetString(), v.GetStringLength());
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::unexpected(detail::unknown_enum_name(text, names, std::make_index_sequence<N>{}));
}

// The JSON string naming `value`.
template <class E, std::size_t N>
[[nodiscard]] Value write_enum(E value, const EnumNames<N>& names, Allocator& alloc) {
  return string_value(enum_name(value, names), alloc);
}

// Streams the JSON string naming `value`.
template <class E, std::size_t N>
void emit_enum(E value, const EnumNames<N>& names, Emitter& out) {
  out.string(enum_name(value, names));
}

}  // namespace zz::contracts::json
