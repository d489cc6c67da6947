#pragma once
// Where the state lives, behind one interface. A run takes the store's lock,
// loads the state, runs one command and saves the state when it changed,
// without knowing whether the state is a file or a row in a database.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "support/cli_error.hpp"
#include "cli_state.hpp"

namespace zz::store {

// How a command uses the state, declared with the command.
enum class StateUse : std::uint8_t {
  // Lock, load (a store without a state starts a fresh one where the store
  // allows it), run, save when changed.
  LoadOrCreate,
  // Lock, load a state that must exist, run; nothing is saved.
  ReadExisting,
  // Lock, run on a fresh state knowing whether one is stored already, save
  // what the command leaves (creating or replacing the stored state).
  Replace,
  // No lock, no load, no save.
  None,
};

// What a load does when the store holds no state.
enum class WhenMissing : std::uint8_t {
  StartFresh,  // a fresh state, where the store allows it
  Refuse,      // the store's error for a missing state
};

// Whether the store held a state when the run took its lock.
enum class Stored : std::uint8_t { Nothing, State };

// One run's hold on the state, from the lock to the save. Destroying it
// releases the lock; a store with transactions rolls back what was not saved.
class StateHold {
 public:
  StateHold() = default;
  StateHold(const StateHold&) = delete;
  StateHold& operator=(const StateHold&) = delete;
  virtual ~StateHold() = default;

  // Whether the store holds a state.
  [[nodiscard]] virtual std::expected<Stored, support::CliError> stored() = 0;
  // Reads the stored state with the state file's reader and its refusals.
  [[nodiscard]] virtual std::expected<CliState, support::CliError> load(WhenMissing missing) = 0;
  // Makes `state` the stored state, durably and all at once. A state whose
  // text is exactly the stored one is not written again. Call at most once.
  [[nodiscard]] virtual std::expected<void, support::CliError> save(const CliState& state) = 0;
};

// A place that holds one state.
class StateStore {
 public:
  StateStore() = default;
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;
  virtual ~StateStore() = default;

  // Takes the lock that serialises every run on this state, saying once on
  // standard error that it waits for another run when that takes longer than
  // a second.
  [[nodiscard]] virtual std::expected<std::unique_ptr<StateHold>, support::CliError> hold() = 0;
  // The state's place as commands compare and show it: a file's path with
  // links followed, a database's address without its password.
  [[nodiscard]] virtual const std::string& location() const = 0;
};

}  // namespace zz::store
