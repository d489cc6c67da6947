#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_error.hpp"
#include "store/cli_state.hpp"
#include "contracts/timestamp.hpp"
#include "crypto/secret.hpp"
#include "support/output.hpp"
#include "store/state_store.hpp"

namespace zz::commands {

// How a handler ends: success, or the error the run reports.
using CommandResult = std::expected<void, support::CliError>;

// One step a handler leaves for after the state is saved.
using AfterSaveStep = std::function<CommandResult()>;

// How a successful run ends: status 0, or 3 when the command found what its
// caller asked to be told about by the status (`doctor --fail-on`). The state
// is saved either way.
enum class RunStatus : std::uint8_t { Clean = 0, Findings = 3 };

// What one command handler works with: the loaded state (changed in place), the
// run's fixed "now", the output mode and the passphrase, if any was given (the
// run wipes it as soon as the handler returns). The handler may set `status`.
struct RunContext {
  store::CliState& state;
  zz::contracts::Timestamp now;
  support::OutputMode mode;
  std::optional<zz::crypto::SecretText> passphrase;
  // Where the state lives, as the store shows it (a file's path with links
  // followed).
  std::string state_path = {};
  // Run in order once the state is saved, still under the state's lock: a
  // command writes the files beside the state here, and prints what it wrote,
  // so a run that could not save the state has written nothing else. The first
  // failure ends the run; the state stays saved.
  std::vector<AfterSaveStep> after_save = {};
  // The exit status of a run that succeeds.
  RunStatus status = RunStatus::Clean;
  // For a command that replaces the state (StateUse::Replace): whether the
  // store held one when the run took its lock.
  store::Stored stored = store::Stored::State;
};

// A command ready to run once the state is loaded. Handlers parse their option
// values first, then change the state and print their own output through the
// checked output functions; on failure nothing they changed is saved.
using CommandHandler = std::function<CommandResult(RunContext&)>;

// What a command that stays outside the standard state run gets: no lock, no
// load, no save, only the global options (a long-running service that reads
// the state on its own and never writes it).
struct StatelessRunContext {
  std::string state_path;                           // --state as given
  std::optional<zz::contracts::Timestamp> now;  // --now, when given
  support::OutputMode mode;
};

// A command run outside the standard state run.
using StatelessHandler = std::function<CommandResult(StatelessRunContext&)>;

}  // namespace zz::commands
