/*
 * Decides whether one policy condition holds for an optional string value, and converts conditions
 * to and from their JSON object form. A condition holds one of eight tests; is_satisfied_by
 * dispatches on it with an overload set, so a missing value fails every test but absent, and the
 * numeric tests fail unless the value is an integer in canonical form. The JSON reader picks the
 * test by "op" and then requires only the members that test uses, and the writer emits "op" plus
 * those same members.
 */
#include "policy/condition.hpp"

#include <algorithm>
#include <charconv>

#include "contracts/enum_table.hpp"

namespace zz::policy {

namespace {

// Merges several lambdas into one callable, so std::visit picks the branch by the type of the
// active alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string_view json_name(ConditionOp op) { return zz::contracts::enum_row(op, condition_ops).json; }

// Returns a value only when the text is exactly the decimal spelling to_chars produces: no plus
// sign, no spaces, no leading zeros, and within int64. Example: "42" and "-5" parse, while "+5", "
// 5", "5x" and "1e1" do not.
std::optional<std::int64_t> parse_canonical_int(std::string_view text) {
  std::int64_t n = 0;
  const char* const end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, n);
  // A short parse leaves ptr before end and an out-of-range number sets ec, so trailing characters
  // and overflow both fail here.
  if (parsed.ec != std::errc{} || parsed.ptr != end) return std::nullopt;
  // Only the form the integer is written back in counts: this refuses "007",
  // "-0" and the like that from_chars alone would take.
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, n);
  if (std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)) != text) return std::nullopt;
  return n;
}

// NotEquals also fails on a missing value, so a rule cannot match just because a key is absent.
bool PolicyCondition::is_satisfied_by(std::optional<std::string_view> value) const {
  return std::visit(
      Overloaded{
          [&](const Equals& c) { return value && *value == c.value; },
          [&](const NotEquals& c) { return value && *value != c.value; },
          [&](const OneOf& c) {
            return value && std::any_of(c.values.begin(), c.values.end(),
                                        [&](const std::string& candidate) { return *value == candidate; });
          },
          [&](const AtLeast& c) {
            // Example: at_least 5 is met by "10" but not by "10.0", "010" or a missing value.
            const auto n = value ? parse_canonical_int(*value) : std::nullopt;
            return n && *n >= c.min;
          },
          [&](const AtMost& c) {
            const auto n = value ? parse_canonical_int(*value) : std::nullopt;
            return n && *n <= c.max;
          },
          [&](const InRange& c) {
            const auto n = value ? parse_canonical_int(*value) : std::nullopt;
            // Both bounds are inclusive: in_range 1..3 takes "1" and "3". An inverted range can
            // never match, and ruleset validation rejects it separately.
            return n && c.min <= *n && *n <= c.max;
          },
          [&](const Present&) { return value.has_value(); },
          [&](const Absent&) { return !value.has_value(); },
      },
      test);
}

}  // namespace zz::policy

namespace zz::contracts::json {

using zz::policy::ConditionOp;
using zz::policy::PolicyCondition;

// Only the members the chosen op needs are looked up, so an extra listed member such as "value"
// beside op present is not consulted.
Read<PolicyCondition> Codec<PolicyCondition>::read(const Value& v) {
  const auto object = ZZ_TRY(ObjectReader::open(v, "internally tagged enum PolicyCondition",
                                                {"op", "value", "values", "min", "max"}));
  const Value* op_value = object.find("op");
  // op is checked first, so a missing op is reported before any missing operand.
  if (op_value == nullptr) return std::unexpected(missing_field("op"));
  const auto op = ZZ_TRY(read_enum(*op_value, zz::policy::condition_ops));
  switch (op) {
    case ConditionOp::Equals:
      return PolicyCondition{PolicyCondition::Equals{ZZ_TRY(object.required<std::string>("value"))}};
    case ConditionOp::NotEquals:
      return PolicyCondition{PolicyCondition::NotEquals{ZZ_TRY(object.required<std::string>("value"))}};
    case ConditionOp::OneOf:
      return PolicyCondition{PolicyCondition::OneOf{ZZ_TRY(object.required<std::vector<std::string>>("values"))}};
    case ConditionOp::AtLeast:
      return PolicyCondition{PolicyCondition::AtLeast{ZZ_TRY(object.required<std::int64_t>("min"))}};
    case ConditionOp::AtMost:
      return PolicyCondition{PolicyCondition::AtMost{ZZ_TRY(object.required<std::int64_t>("max"))}};
    case ConditionOp::InRange: {
      const auto min = ZZ_TRY(object.required<std::int64_t>("min"));
      const auto max = ZZ_TRY(object.required<std::int64_t>("max"));
      return PolicyCondition{PolicyCondition::InRange{min, max}};
    }
    case ConditionOp::Present: return PolicyCondition{PolicyCondition::Present{}};
    case ConditionOp::Absent: return PolicyCondition{PolicyCondition::Absent{}};
  }
  // None of the eight listed ops reach this; it keeps every path returning a result.
  return std::unexpected(missing_field("op"));
}

// Writes op first, then only the operands of the active test, so present and absent produce an
// object holding op alone.
Value Codec<PolicyCondition>::write(const PolicyCondition& condition, Allocator& alloc) {
  ObjectBuilder builder(alloc);
  builder.raw("op", write_enum(condition.op(), zz::policy::condition_ops, alloc));
  std::visit(zz::policy::Overloaded{
                 [&](const PolicyCondition::Equals& c) { builder.field("value", c.value); },
                 [&](const PolicyCondition::NotEquals& c) { builder.field("value", c.value); },
                 [&](const PolicyCondition::OneOf& c) { builder.field("values", c.values); },
                 [&](const PolicyCondition::AtLeast& c) { builder.field("min", c.min); },
                 [&](const PolicyCondition::AtMost& c) { builder.field("max", c.max); },
                 [&](const PolicyCondition::InRange& c) { builder.field("min", c.min).field("max", c.max); },
                 [](const PolicyCondition::Present&) {},
                 [](const PolicyCondition::Absent&) {},
             },
             condition.test);
  return builder.build();
}

}  // namespace zz::contracts::json
