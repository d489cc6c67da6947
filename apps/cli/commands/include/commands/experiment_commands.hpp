#pragma once

#include "command_table.hpp"

namespace zz::commands {

// The `experiment` group: create, start, pause, kill, retire, list, inspect.
extern const CommandGroup experiment_commands;

}  // namespace zz::commands
