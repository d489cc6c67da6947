#pragma once
// What the help of one command shows after its own options.

#include <CLI/CLI.hpp>

#include <string>

#include "commands/command_table.hpp"

namespace zz::commands {

// The end of the help of `command` (a subcommand anywhere below the top
// level): the program's global options, which stand after any command word
// too, then the command's examples, each under its own heading. Read when the
// help is shown, so every global option declared by then is listed.
[[nodiscard]] std::string help_footer(const CLI::App& command, CommandExamples examples);

// The top-level parser above `command`.
[[nodiscard]] const CLI::App& top_level(const CLI::App& command);

// The program's global options as declared on the top level `app`: every
// option but its help and version flags, in declaration order.
[[nodiscard]] std::vector<const CLI::Option*> global_options_of(const CLI::App& app);

}  // namespace zz::commands
