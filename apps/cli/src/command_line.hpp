#pragma once

#include <variant>

#include "command.hpp"
#include "run.hpp"

namespace zozidaruva {

// A command line that named a command to run.
struct ParsedCommandLine {
  GlobalOptions options;
  CommandHandler handler;
};

// Parses the command line. Help, version and usage errors are answered here
// (standard output and 0, or standard error and 2) and come back as the exit
// status; otherwise the global options and the chosen command's handler.
[[nodiscard]] std::variant<int, ParsedCommandLine> parse_command_line(int argc, char** argv);

}  // namespace zozidaruva
