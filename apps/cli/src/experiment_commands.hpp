#pragma once

#include <CLI/CLI.hpp>

#include "command.hpp"

namespace zozidaruva {

// Adds the `experiment` group (create, start, pause, kill, retire, list,
// inspect) to `root`; the chosen subcommand's handler lands in `selected`.
void add_experiment_commands(CLI::App& root, CommandHandler& selected);

}  // namespace zozidaruva
