#pragma once

#include <string_view>

#include "command_table.hpp"

namespace zz::commands {

// The `consent` group: grant, revoke, list.
extern const CommandGroup consent_commands;

// The option of `consent grant` that carries the policy service's bearer token.
inline constexpr std::string_view policy_service_token_option = "--policy-service-token";

}  // namespace zz::commands
