#pragma once

#include "command_table.hpp"

namespace zz::commands {

// The `state` group: init, import, export. They create a state where none is
// stored, move a state between a file and any store, and write it to a file.
extern const CommandGroup state_commands;

}  // namespace zz::commands
