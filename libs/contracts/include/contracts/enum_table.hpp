#pragma once
// Enumerations spelled once: one row per value with its JSON, display and
// command-line spellings, from which reading and writing documents, printing,
// parsing options and the lists of accepted spellings all come.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/json_enum.hpp"

namespace zz::contracts {

template <class E>
struct EnumRow {
  E value;
  std::string_view json;     // in stored documents and JSON output
  std::string_view display;  // in dumps and text output
  std::string_view cli{};    // on the command line; empty when not accepted there
  std::string_view cli_alias{};  // a second command-line spelling, not listed in help
};

// Rows in declaration order: row i holds the value whose underlying number is i.
template <class E, std::size_t N>
using EnumTable = std::array<EnumRow<E>, N>;

// Whether every row stands at its value's place (for a static_assert beside each table).
template <class E, std::size_t N>
[[nodiscard]] constexpr bool in_declaration_order(const EnumTable<E, N>& table) {
  for (std::size_t i = 0; i < N; ++i)
    if (static_cast<std::size_t>(table[i].value) != i) return false;
  return true;
}

template <class E, std::size_t N>
[[nodiscard]] constexpr const EnumRow<E>& enum_row(E value, const EnumTable<E, N>& table) {
  return table.at(static_cast<std::size_t>(value));
}

// The JSON names in declaration order, for the document readers.
template <class E, std::size_t N>
[[nodiscard]] constexpr EnumNames<N> json_names_of(const EnumTable<E, N>& table) {
  EnumNames<N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = table[i].json;
  return names;
}

// The value whose command-line spelling (or alias) is `text`.
template <class E, std::size_t N>
[[nodiscard]] constexpr std::optional<E> from_cli(const EnumTable<E, N>& table, std::string_view text) {
  for (const EnumRow<E>& row : table)
    if (!row.cli.empty() && (row.cli == text || (!row.cli_alias.empty() && row.cli_alias == text))) return row.value;
  return std::nullopt;
}

// The command-line spellings joined by `separator` ("standard|security-relevant").
template <class E, std::size_t N>
[[nodiscard]] std::string cli_choices(const EnumTable<E, N>& table, std::string_view separator = "|") {
  std::string out;
  for (const EnumRow<E>& row : table) {
    if (row.cli.empty()) continue;
    if (!out.empty()) out += separator;
    out += row.cli;
  }
  return out;
}

}  // namespace zz::contracts

namespace zz::contracts::json {

template <class E, std::size_t N>
[[nodiscard]] Read<E> read_enum(const Value& v, const EnumTable<E, N>& table) {
  const EnumNames<N> names = json_names_of(table);
  return read_enum<E>(v, names);
}

template <class E, std::size_t N>
[[nodiscard]] Value write_enum(E value, const EnumTable<E, N>& table, Allocator& alloc) {
  return string_value(enum_row(value, table).json, alloc);
}

template <class E, std::size_t N>
void emit_enum(E value, const EnumTable<E, N>& table, Emitter& out) {
  out.string(enum_row(value, table).json);
}

}  // namespace zz::contracts::json
