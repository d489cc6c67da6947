#pragma once
// A piece of work run beside the caller's own, on a second thread.

#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace zozidaruva {

// Runs `work` on a thread of its own while the caller goes on; `take` waits
// for its result. Where no thread can be started, the work runs at once on
// the caller's thread instead: the result is the same, only later. What the
// work reads must stay unchanged until `take` (or destruction) returns.
template <class Result>
class InParallel {
 public:
  explicit InParallel(std::function<Result()> work) : work_(std::move(work)) {
    try {
      thread_ = std::thread([this] { result_.emplace(work_()); });
    } catch (const std::system_error&) {
      result_.emplace(work_());
    }
  }
  InParallel(const InParallel&) = delete;
  InParallel& operator=(const InParallel&) = delete;
  ~InParallel() {
    if (thread_.joinable()) thread_.join();
  }

  // The work's result, once it is done. Call once.
  [[nodiscard]] Result take() {
    if (thread_.joinable()) thread_.join();
    return std::move(*result_);
  }

 private:
  std::function<Result()> work_;
  std::optional<Result> result_;
  std::thread thread_;
};

}  // namespace zozidaruva
