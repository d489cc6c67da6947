/*
 * Renders flag values, guarded capabilities and evaluation reasons as one-line text in a fixed
 * wrapped form, for example Bool(true), Percentage(Percentage(25)), Some(name) or None.
 */
#include "commands/flag_text.hpp"

#include "contracts/quote.hpp"

namespace zz::commands {

std::string one_line(const zz::labs::FlagValue& value) {
  if (const bool* on = value.as_bool()) return *on ? "Bool(true)" : "Bool(false)";
  if (const auto* percent = value.as_percentage())
    return "Percentage(Percentage(" + std::to_string(unsigned{*percent}) + "))";
  // Anything that is neither a bool nor a percentage is read as a variant.
  return "Variant(Slug(" + *value.as_variant() + "))";
}

std::string guard_text(const std::optional<zz::labs::GuardedCapability>& guard) {
  if (!guard) return "None";
  return "Some(" + std::string(zz::labs::display_name(*guard)) + ")";
}

std::string reason_text(const zz::labs::EvaluationReason& reason) {
  if (reason.kind == zz::labs::EvaluationReasonKind::RuleMatched) {
    return "rule_matched " + zz::contracts::quoted_form(reason.rule);
  }
  // Any reason other than a matched rule prints its JSON name from the reasons table.
  return std::string(zz::contracts::enum_row(reason.kind, zz::labs::evaluation_reasons).json);
}

}  // namespace zz::commands
