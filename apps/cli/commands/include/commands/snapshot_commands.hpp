#pragma once

#include "command_table.hpp"

namespace zz::commands {

// The `snapshot` group: publish (a signed snapshot of what evaluation needs,
// for replicas) and verify (checks one as the replicas do, without any state).
extern const CommandGroup snapshot_commands;

}  // namespace zz::commands
