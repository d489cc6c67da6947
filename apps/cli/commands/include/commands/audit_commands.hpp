#pragma once

#include "command_table.hpp"

namespace zz::commands {

// The `audit` group: log, head, verify.
extern const CommandGroup audit_commands;

}  // namespace zz::commands
