#pragma once

#include "command_table.hpp"

namespace zz::commands {

// The `flag` group: create, add-rule, enable, disable, retire, kill-switch,
// evaluate, list, inspect.
extern const CommandGroup flag_commands;

}  // namespace zz::commands
