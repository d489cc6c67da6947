#pragma once
// The JSON names of the evaluation reasons, for metric labels and metadata.

#include <array>
#include <string_view>

#include "labs/evaluation.hpp"

namespace vellari_serve {

// Indexed by EvaluationReasonKind; RuleMatched's is the name of its object form.
inline constexpr std::array<std::string_view, 7> reason_names{
    "guarded_capability_enforced", "inactive",    "kill_switch_engaged", "consent_missing_or_expired",
    "explicit_denylist",           "rule_matched", "default"};

[[nodiscard]] inline std::string_view reason_name(vellari_engine::EvaluationReasonKind kind) {
  return reason_names[static_cast<std::size_t>(kind)];
}

}  // namespace vellari_serve
