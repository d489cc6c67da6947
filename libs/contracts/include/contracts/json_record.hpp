#pragma once
// A record described once: a table of its members (JSON name, member,
// presence) from which reading, streamed writing, built writing and the
// structured dump are all derived, so a new member is one new row.
//
//   constexpr auto experiment_fields = json::record_fields<LabExperiment>(
//       "struct LabExperiment", "LabExperiment",
//       json::required("experiment_id", &LabExperiment::experiment_id),
//       json::optional("started_at", &LabExperiment::started_at), ...);
//
// Rows stand in the record's declaration order (records are built by
// aggregate initialisation from the values read) and in the document's order.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "contracts/dump.hpp"
#include "contracts/json.hpp"

namespace zz::contracts::json {

// How a member stands in a document.
enum class Presence : std::uint8_t {
  Required,   // must be present; always written
  Optional,   // std::optional member: absent or null read as unset; left out when unset
  Nullable,   // std::optional member: absent or null read as unset; written as null when unset
  Defaulted,  // absent reads as the fallback (null is not absent); always written
  Filled,     // absent or null reads as the fallback; always written
  Sparse,     // a list: absent reads as empty (null is not absent); left out when empty
};

// One row: the member's JSON name, where it lives, how it is present, the
// value taken when it is missing (Defaulted, Filled) and, where the generic
// dump form does not fit, the member's own dump.
template <class Record, class Member, Presence P>
struct RecordField {
  using MemberType = Member;
  static constexpr Presence presence = P;
  const char* name;
  Member Record::*member;
  Member (*fallback)() = nullptr;
  DumpNode (*dump)(const Member&) = nullptr;
};

template <class Record, class Member>
[[nodiscard]] constexpr RecordField<Record, Member, Presence::Required> required(
    const char* name, Member Record::*member, DumpNode (*dump)(const Member&) = nullptr) {
  return {name, member, nullptr, dump};
}
template <class Record, class T>
[[nodiscard]] constexpr RecordField<Record, std::optional<T>, Presence::Optional> optional(
    const char* name, std::optional<T> Record::*member) {
  return {name, member, nullptr, nullptr};
}
template <class Record, class T>
[[nodiscard]] constexpr RecordField<Record, std::optional<T>, Presence::Nullable> nullable(
    const char* name, std::optional<T> Record::*member) {
  return {name, member, nullptr, nullptr};
}
template <class Record, class Member>
[[nodiscard]] constexpr RecordField<Record, Member, Presence::Defaulted> defaulted(
    const char* name, Member Record::*member, DumpNode (*dump)(const Member&) = nullptr) {
  return {name, member, [] { return Member{}; }, dump};
}
template <class Record, class T>
[[nodiscard]] constexpr RecordField<Record, std::vector<T>, Presence::Sparse> sparse(const char* name,
                                                                                     std::vector<T> Record::*member) {
  return {name, member, [] { return std::vector<T>{}; }, nullptr};
}
template <class Record, class Member>
[[nodiscard]] constexpr RecordField<Record, Member, Presence::Filled> filled(const char* name,
                                                                            Member Record::*member,
                                                                            Member (*fallback)()) {
  return {name, member, fallback, nullptr};
}

// The table of one record: the name type errors use ("struct LabExperiment"),
// the name its dump carries, and its rows.
template <class Record, class... Fields>
struct RecordFields {
  const char* type_name;
  const char* dump_name;
  std::tuple<Fields...> fields;
  std::array<std::string_view, sizeof...(Fields)> names;
};

template <class Record, class... Fields>
[[nodiscard]] constexpr RecordFields<Record, Fields...> record_fields(const char* type_name, const char* dump_name,
                                                                      Fields... fields) {
  return {type_name, dump_name, {fields...}, {std::string_view(fields.name)...}};
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Record, class Member, Presence P>
[[nodiscard]] Read<Member> read_member(const ObjectReader& object, const RecordField<Record, Member, P>& field) {
  if constexpr (P == Presence::Required) {
    return object.required<Member>(field.name);
  } else if constexpr (P == Presence::Optional || P == Presence::Nullable) {
    return object.optional<typename Member::value_type>(field.name);
  } else if constexpr (P == Presence::Defaulted || P == Presence::Sparse) {
    const Value* v = object.find(field.name);
    if (v == nullptr) return field.fallback();
    return Codec<Member>::read(*v);
  } else {
    auto read = object.optional<Member>(field.name);
    if (!read) return std::unexpected(std::move(read).error());
    if (!*read) return field.fallback();
    return std::move(**read);
  }
}

// Reads each row in order into its slot; the first failure ends the walk.
template <class Slots, class Fields, std::size_t I>
[[nodiscard]] bool read_slot(const ObjectReader& object, const Fields& fields, Slots& slots,
                             std::optional<JsonError>& failure) {
  auto read = read_member(object, std::get<I>(fields));
  if (!read) {
    failure.emplace(std::move(read).error());
    return false;
  }
  std::get<I>(slots).emplace(std::move(*read));
  return true;
}

template <class Record, class... Fields, std::size_t... I>
[[nodiscard]] Read<Record> read_members(const ObjectReader& object, const RecordFields<Record, Fields...>& table,
                                        std::index_sequence<I...>) {
  // Members go into slots first: an early return from inside an aggregate
  // initializer would skip destroying the members already built.
  std::tuple<std::optional<typename Fields::MemberType>...> slots;
  std::optional<JsonError> failure;
  const bool complete = (read_slot<decltype(slots), decltype(table.fields), I>(object, table.fields, slots, failure) &&
                         ...);
  if (!complete) return std::unexpected(std::move(*failure));
  return Record{std::move(*std::get<I>(slots))...};
}

template <class Out, class Record, class Member, Presence P>
void put_member(Out& object, const Record& record, const RecordField<Record, Member, P>& field) {
  const Member& value = record.*field.member;
  if constexpr (P == Presence::Optional) {
    object.optional(field.name, value);
  } else if constexpr (P == Presence::Nullable) {
    object.nullable(field.name, value);
  } else if constexpr (P == Presence::Sparse) {
    if (!value.empty()) object.field(field.name, value);
  } else {
    object.field(field.name, value);
  }
}

}  // namespace detail

// Reads `v` as the record: every row in order, a listed member given twice
// refused, unlisted members ignored. Record-specific checks are the caller's.
template <class Record, class... Fields>
[[nodiscard]] Read<Record> read_record(const Value& v, const RecordFields<Record, Fields...>& table) {
  const auto object = ZZ_TRY(ObjectReader::open(v, table.type_name, table.names));
  return detail::read_members(object, table, std::index_sequence_for<Fields...>{});
}

// Streams the record's members in row order.
template <class Record, class... Fields>
void emit_record(const Record& record, const RecordFields<Record, Fields...>& table, Emitter& out) {
  ObjectEmitter object(out);
  std::apply([&](const auto&... field) { (detail::put_member(object, record, field), ...); }, table.fields);
  object.end();
}

// The record's members in row order, as a built value.
template <class Record, class... Fields>
[[nodiscard]] Value write_record(const Record& record, const RecordFields<Record, Fields...>& table,
                                 Allocator& alloc) {
  ObjectBuilder object(alloc);
  std::apply([&](const auto&... field) { (detail::put_member(object, record, field), ...); }, table.fields);
  return object.build();
}

}  // namespace zz::contracts::json
