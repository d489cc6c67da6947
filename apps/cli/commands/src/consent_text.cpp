/*
 * Builds the one-line text forms that text output uses for a consent's scope and for a list of
 * rule ids.
 */
#include "consent_text.hpp"

#include "contracts/quote.hpp"

namespace zz::commands {

std::string scope_debug(const zz::labs::ConsentScope& scope) {
  if (const auto* flag = scope.flag_id()) return "Flag(" + flag->debug() + ")";
  // A scope with no flag id is treated as an experiment scope, so `experiment_id()` is
  // dereferenced without a check.
  return "Experiment(" + scope.experiment_id()->debug() + ")";
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += zz::contracts::quoted_form(items[i]);
  }
  return out + "]";
}

}  // namespace zz::commands
