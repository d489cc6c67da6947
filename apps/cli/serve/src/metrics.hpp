#pragma once
// The service's counters, shown at /metrics in the Prometheus text format.
// Requests are counted by endpoint template and status, never by flag key.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "labs/evaluation.hpp"

namespace zz::serve {

// The endpoint templates requests are counted under.
enum class Endpoint : std::uint8_t { EvaluateFlag, EvaluateFlags, Healthz, Metrics, Other };
inline constexpr std::size_t endpoint_count = 5;

// The statuses the service answers with.
inline constexpr std::array<unsigned, 10> counted_statuses{200, 304, 400, 401, 404, 405, 413, 500, 503, 0};

class Metrics {
 public:
  void count_request(Endpoint endpoint, unsigned status);
  void count_evaluation(zz::labs::EvaluationReasonKind reason);
  void count_reload(bool failed);
  void set_chain_sequence(std::uint64_t sequence) { chain_sequence_.store(sequence, std::memory_order_relaxed); }
  void count_dropped_log_line() { dropped_log_lines_.fetch_add(1, std::memory_order_relaxed); }

  // Counts a refused snapshot under its kind (store::PollRefusal::kind).
  void count_refusal(const std::string& kind);
  void set_valid_until(std::int64_t unix_seconds) { valid_until_.store(unix_seconds, std::memory_order_relaxed); }

  // The exposition text. `stale` is given only when serving snapshots, which
  // adds their own lines.
  [[nodiscard]] std::string render(std::optional<bool> stale = std::nullopt) const;

 private:
  static constexpr std::size_t reason_count = zz::labs::evaluation_reasons.size();
  using Counter = std::atomic<std::uint64_t>;
  std::array<std::array<Counter, counted_statuses.size()>, endpoint_count> requests_{};
  std::array<Counter, reason_count> evaluations_{};
  Counter reloads_{0};
  Counter reload_failures_{0};
  Counter chain_sequence_{0};
  Counter dropped_log_lines_{0};
  std::atomic<std::int64_t> valid_until_{0};
  mutable std::mutex refusals_mutex_;
  std::map<std::string, std::uint64_t> refusals_;
};

}  // namespace zz::serve
