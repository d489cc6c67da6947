#pragma once

#include <optional>
#include <string>

#include "commands/command.hpp"
#include "options/option.hpp"
#include "crypto/secret.hpp"

namespace zz::app {

// The global options, as text; typed parsing happens in the run.
struct GlobalOptions {
  std::string state_path = "vellari.state.json";
  std::optional<std::string> now;
  support::OutputMode mode = support::OutputMode::Text;
  // Taken by the run (a passphrase file is read then, before the state is locked).
  options::SecretOption passphrase;
};

// One run after the command line has parsed: fix "now", run the command's
// step before the state (if any), take the state store's lock and load the
// state as `use` says, run the handler, save after success only (not for
// StateUse::ReadExisting), then take the steps the handler left for after the
// save. The run does not know which store holds the state. Prints "error: {}"
// for a failure and returns the exit status (1, or the handler's RunStatus: 0,
// or 3 for findings).
// The passphrase is wiped once the handler has returned, or when the run ends
// before it. When the run created a new state file and standard error is a
// terminal, says so there in one line.
[[nodiscard]] int run_command(GlobalOptions options, const commands::CommandHandler& handler, const options::PrepareStep& prepare = {},
                              store::StateUse use = store::StateUse::LoadOrCreate);

// A run for a command outside the standard state run: fix "now" when --now is
// given, run the handler, report its failure like run_command. The state is
// neither locked, nor loaded, nor saved here.
[[nodiscard]] int run_stateless_command(GlobalOptions options, const commands::StatelessHandler& handler);

}  // namespace zz::app
