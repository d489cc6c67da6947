#pragma once
// The one way a run waits for the state's lock, whatever holds the state.

#include <expected>
#include <functional>

#include "support/cli_error.hpp"

namespace zz::store {

// Takes a lock: `try_take` (true once taken) is tried every 10 ms for a
// second; after that the run says once on standard error that it waits for
// another run, and `take` blocks until the lock is its own.
[[nodiscard]] std::expected<void, support::CliError> take_lock_saying_when_waiting(
    const std::function<std::expected<bool, support::CliError>()>& try_take,
    const std::function<std::expected<void, support::CliError>()>& take);

}  // namespace zz::store
