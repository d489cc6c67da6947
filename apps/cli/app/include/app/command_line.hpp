#pragma once

#include <span>
#include <variant>

#include "commands/command.hpp"
#include "commands/command_table.hpp"
#include "run.hpp"

namespace zz::app {

// A command line that named a command to run.
struct ParsedCommandLine {
  GlobalOptions options;
  // The chosen command's handler: exactly one of the two is set.
  commands::CommandHandler handler;
  commands::StatelessHandler stateless;
  // Empty for a command with nothing to do before the state is locked.
  options::PrepareStep prepare;
  // How `handler` uses the state.
  store::StateUse state = store::StateUse::LoadOrCreate;
};

// Parses the command line. Help, version and usage errors are answered here
// (standard output and 0, or standard error and 2) and come back as the exit
// status; otherwise the global options and the chosen command's handler.
[[nodiscard]] std::variant<int, ParsedCommandLine> parse_command_line(int argc, char** argv);

// The same over the given command groups instead of the program's own (tests
// of the parser setup use it with groups of their own).
[[nodiscard]] std::variant<int, ParsedCommandLine> parse_command_line(int argc, char** argv,
                                                                      std::span<const commands::CommandGroup* const> groups);

}  // namespace zz::app
