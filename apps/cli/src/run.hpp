#pragma once

#include <optional>
#include <string>

#include "command.hpp"

namespace zozidaruva {

// The global options, as text; typed parsing happens in the run.
struct GlobalOptions {
  std::string state_path = "vellari.state.json";
  std::optional<std::string> now;
  OutputMode mode = OutputMode::Text;
  std::optional<std::string> passphrase;
};

// One run after the command line has parsed: fix "now", lock and load the
// state, run the handler, save after success only. Prints "error: {}" for a
// failure and returns the exit status (0 or 1).
[[nodiscard]] int run_command(const GlobalOptions& options, const CommandHandler& handler);

}  // namespace zozidaruva
