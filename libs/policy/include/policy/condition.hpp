#pragma once
// PolicyCondition: one test a rule makes on a named fact or context value of a
// request, tagged in JSON by its "op" member.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contracts/enum_table.hpp"
#include "contracts/json.hpp"

namespace zz::policy {

// The eight operators.
enum class ConditionOp : std::uint8_t { Equals, NotEquals, OneOf, AtLeast, AtMost, InRange, Present, Absent };

// Each operator's JSON and display spellings.
inline constexpr zz::contracts::EnumTable<ConditionOp, 8> condition_ops{{
    {ConditionOp::Equals, "equals", "Equals"},
    {ConditionOp::NotEquals, "not_equals", "NotEquals"},
    {ConditionOp::OneOf, "one_of", "OneOf"},
    {ConditionOp::AtLeast, "at_least", "AtLeast"},
    {ConditionOp::AtMost, "at_most", "AtMost"},
    {ConditionOp::InRange, "in_range", "InRange"},
    {ConditionOp::Present, "present", "Present"},
    {ConditionOp::Absent, "absent", "Absent"},
}};
static_assert(zz::contracts::in_declaration_order(condition_ops));

// The JSON name of an operator.
[[nodiscard]] std::string_view json_name(ConditionOp op);

struct PolicyCondition {
  struct Equals {
    std::string value;
    friend bool operator==(const Equals&, const Equals&) = default;
  };
  struct NotEquals {
    std::string value;
    friend bool operator==(const NotEquals&, const NotEquals&) = default;
  };
  struct OneOf {
    std::vector<std::string> values;
    friend bool operator==(const OneOf&, const OneOf&) = default;
  };
  struct AtLeast {
    std::int64_t min;
    friend bool operator==(const AtLeast&, const AtLeast&) = default;
  };
  struct AtMost {
    std::int64_t max;
    friend bool operator==(const AtMost&, const AtMost&) = default;
  };
  struct InRange {
    std::int64_t min;
    std::int64_t max;
    friend bool operator==(const InRange&, const InRange&) = default;
  };
  struct Present {
    friend bool operator==(const Present&, const Present&) = default;
  };
  struct Absent {
    friend bool operator==(const Absent&, const Absent&) = default;
  };

  // Alternatives in ConditionOp order.
  std::variant<Equals, NotEquals, OneOf, AtLeast, AtMost, InRange, Present, Absent> test;

  [[nodiscard]] ConditionOp op() const { return static_cast<ConditionOp>(test.index()); }

  // Whether the value found under the condition's key (nullopt when the key is
  // missing) satisfies it. Numeric operators accept only a value in canonical
  // signed 64-bit decimal form (see parse_canonical_int); anything else leaves
  // them unsatisfied.
  [[nodiscard]] bool is_satisfied_by(std::optional<std::string_view> value) const;

  friend bool operator==(const PolicyCondition&, const PolicyCondition&) = default;
};

// `text` as a signed 64-bit integer when it is exactly the decimal form that
// integer is written in: optional "-", digits, no leading zeros, no "+", no
// spaces, no "-0", in range. Otherwise nullopt.
[[nodiscard]] std::optional<std::int64_t> parse_canonical_int(std::string_view text);

}  // namespace zz::policy

namespace zz::contracts::json {

// {"op": name, then the operator's members ("value"; "values"; "min"; "max";
// "min", "max")}. An unknown "op" is an unknown variant listing the eight names;
// a missing member is "missing field `{}`"; "min"/"max" must be signed 64-bit
// integers (no fraction).
template <>
struct Codec<zz::policy::PolicyCondition> {
  static Read<zz::policy::PolicyCondition> read(const Value& v);
  static Value write(const zz::policy::PolicyCondition& condition, Allocator& alloc);
};

}  // namespace zz::contracts::json
