#pragma once
// The service's "now": a starting instant advanced by the monotonic clock, so
// expiries pass while the service runs and stepping the wall clock moves nothing.

#include <chrono>
#include <cstdint>

#include "contracts/timestamp.hpp"

namespace zz::serve {

class ServiceClock {
 public:
  explicit ServiceClock(zz::contracts::Timestamp start)
      : start_(start), origin_(std::chrono::steady_clock::now()) {}

  [[nodiscard]] zz::contracts::Timestamp now() const {
    constexpr std::int64_t nanos_per_second = 1'000'000'000;
    const std::int64_t elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin_).count();
    const std::int64_t nanos = static_cast<std::int64_t>(start_.nanosecond()) + elapsed % nanos_per_second;
    return zz::contracts::Timestamp::from_unix(
        start_.unix_seconds() + elapsed / nanos_per_second + nanos / nanos_per_second,
        static_cast<std::uint32_t>(nanos % nanos_per_second));
  }

 private:
  zz::contracts::Timestamp start_;
  std::chrono::steady_clock::time_point origin_;
};

}  // namespace zz::serve
