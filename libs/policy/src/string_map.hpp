#pragma once
// JSON objects read as maps from string keys to values of one type.

#include <map>
#include <string>
#include <string_view>

#include "contracts/json.hpp"

namespace zz::policy::detail {

namespace json = zz::contracts::json;

// Reads an object member by member; a key given twice keeps its last value, as
// every other map of the state does.
template <class T>
[[nodiscard]] json::Read<std::map<std::string, T>> read_string_map(const json::Value& v) {
  if (!v.IsObject()) return std::unexpected(json::invalid_type(v, "a map"));
  std::map<std::string, T> out;
  for (const auto& member : v.GetObject()) {
    auto value = ZZ_TRY(json::Codec<T>::read(member.value));
    out.insert_or_assign(std::string(member.name.GetString(), member.name.GetStringLength()), std::move(value));
  }
  return out;
}

// A map member that reads as empty when absent (null is not absent).
template <class T>
[[nodiscard]] json::Read<std::map<std::string, T>> defaulted_string_map(const json::ObjectReader& object,
                                                                        std::string_view name) {
  const json::Value* v = object.find(name);
  if (v == nullptr) return std::map<std::string, T>{};
  return read_string_map<T>(*v);
}

// An object with the members in key order.
template <class T>
[[nodiscard]] json::Value write_string_map(const std::map<std::string, T>& map, json::Allocator& alloc) {
  json::Value object(rapidjson::kObjectType);
  for (const auto& [key, value] : map) {
    object.AddMember(json::string_value(key, alloc), json::Codec<T>::write(value, alloc), alloc);
  }
  return object;
}

}  // namespace zz::policy::detail
