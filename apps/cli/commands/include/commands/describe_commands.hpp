#pragma once

#include "command_table.hpp"

namespace zz::commands {

// The top-level `completion` command: prints the completion script of one
// shell, generated from the command tables. It runs outside the state run:
// no state is read or created.
extern const CommandGroup completion_command;

// The hidden top-level `manual-page` command the build runs: prints the
// manual page zozidaruva(1), generated from the command tables and the
// opening and usage sections of the manual it is given. Outside the state run
// too.
extern const CommandGroup manual_page_command;

}  // namespace zz::commands
