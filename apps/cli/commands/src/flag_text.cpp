#include "flag_text.hpp"

#include "contracts/quote.hpp"

namespace zozidaruva {

std::string one_line(const vellari_engine::FlagValue& value) {
  if (const bool* on = value.as_bool()) return *on ? "Bool(true)" : "Bool(false)";
  if (const auto* percent = value.as_percentage())
    return "Percentage(Percentage(" + std::to_string(unsigned{*percent}) + "))";
  return "Variant(Slug(" + *value.as_variant() + "))";
}

std::string guard_text(const std::optional<vellari_engine::GuardedCapability>& guard) {
  if (!guard) return "None";
  return "Some(" + std::string(vellari_engine::display_name(*guard)) + ")";
}

std::string reason_text(const vellari_engine::EvaluationReason& reason) {
  if (reason.kind == vellari_engine::EvaluationReasonKind::RuleMatched) {
    return "rule_matched " + tandrel_contracts::quoted_form(reason.rule);
  }
  return std::string(tandrel_contracts::enum_row(reason.kind, vellari_engine::evaluation_reasons).json);
}

}  // namespace zozidaruva
