#pragma once
// Reading of externally tagged values: an object with exactly one member whose
// name says which form the value takes.

#include <array>
#include <cstddef>
#include <string_view>

#include "contracts/json.hpp"
#include "contracts/json_enum.hpp"

namespace zz::labs::detail {

namespace json = zz::contracts::json;

// Which of `forms` the single member of `v` names, and its value. Anything but
// an object with one member is refused as an invalid type or value; a member
// naming no form as an unknown variant listing `forms`.
struct TaggedMember {
  std::size_t form;
  const json::Value* value;
};

template <std::size_t N>
[[nodiscard]] json::Read<TaggedMember> single_member(const json::Value& v,
                                                     const zz::contracts::EnumNames<N>& forms) {
  if (!v.IsObject()) return std::unexpected(json::invalid_type(v, "map with a single key"));
  if (v.MemberCount() != 1) return std::unexpected(json::invalid_value(v, "map with a single key"));
  const auto& member = *v.MemberBegin();
  const std::string_view name(member.name.GetString(), member.name.GetStringLength());
  for (std::size_t i = 0; i < N; ++i) {
    if (forms[i] == name) return TaggedMember{i, &member.value};
  }
  // read_enum words the unknown-variant report from the same table.
  const json::Value name_value(rapidjson::StringRef(member.name.GetString(), member.name.GetStringLength()));
  auto unknown = json::read_enum<std::size_t>(name_value, forms);
  return std::unexpected(std::move(unknown).error());
}

}  // namespace zz::labs::detail
