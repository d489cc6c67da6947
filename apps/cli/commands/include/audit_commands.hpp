#pragma once

#include "command_table.hpp"

namespace zozidaruva {

// The `audit` group: log, head, verify.
extern const CommandGroup audit_commands;

}  // namespace zozidaruva
