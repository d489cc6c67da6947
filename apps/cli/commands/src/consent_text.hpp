#pragma once
// How consents and their parts read in text output.

#include <string>
#include <vector>

#include "labs/consent.hpp"

namespace zz::commands {

// The one-line debug form of a scope: Experiment(ExperimentId(xxxxxxxx…)) or
// Flag(FlagId(xxxxxxxx…)).
[[nodiscard]] std::string scope_debug(const zz::labs::ConsentScope& scope);

// Rule ids as a bracketed list of quoted strings: ["r1", "r2"], or [].
[[nodiscard]] std::string quoted_list(const std::vector<std::string>& items);

}  // namespace zz::commands
