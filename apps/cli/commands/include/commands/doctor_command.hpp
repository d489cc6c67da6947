#pragma once

#include "command_table.hpp"

namespace zz::commands {

// The top-level `doctor` command: the flags that are on, and the consents that
// are inactive or lapse within the next hour.
extern const CommandGroup doctor_command;

}  // namespace zz::commands
