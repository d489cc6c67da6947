#pragma once

#include "command_table.hpp"

namespace zz::commands {

// The top-level `serve` command: the flag evaluation service over HTTP. It runs
// outside the standard state run: it never locks, creates or writes the state.
extern const CommandGroup serve_command;

}  // namespace zz::commands
