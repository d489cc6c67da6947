#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command_table.hpp"
#include "labs/consent.hpp"

namespace zozidaruva {

// The `consent` group: grant, revoke, list.
extern const CommandGroup consent_commands;

// The option of `consent grant` that carries the policy service's bearer token.
inline constexpr std::string_view policy_service_token_option = "--policy-service-token";

// The one-line debug form of a scope: Experiment(ExperimentId(xxxxxxxx…)) or
// Flag(FlagId(xxxxxxxx…)).
[[nodiscard]] std::string scope_debug(const vellari_engine::ConsentScope& scope);

// Rule ids as a bracketed list of quoted strings: ["r1", "r2"], or [].
[[nodiscard]] std::string quoted_list(const std::vector<std::string>& items);

}  // namespace zozidaruva
