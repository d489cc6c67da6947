#include "store/lock_wait.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace zz::store {

using support::CliError;

std::expected<void, CliError> take_lock_saying_when_waiting(
    const std::function<std::expected<bool, CliError>()>& try_take,
    const std::function<std::expected<void, CliError>()>& take) {
  using Clock = std::chrono::steady_clock;
  // Polling for the first second lets the run say it is waiting; after that
  // it blocks.
  const auto give_notice_at = Clock::now() + std::chrono::seconds(1);
  for (;;) {
    auto taken = try_take();
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return {};
    if (Clock::now() >= give_notice_at) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A note only: a standard error that cannot take it changes nothing here.
  std::fputs("waiting for another run to release the state lock\xE2\x80\xA6\n", stderr);
  return take();
}

}  // namespace zz::store
