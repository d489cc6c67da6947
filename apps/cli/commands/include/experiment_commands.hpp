#pragma once

#include "command_table.hpp"

namespace zozidaruva {

// The `experiment` group: create, start, pause, kill, retire, list, inspect.
extern const CommandGroup experiment_commands;

}  // namespace zozidaruva
