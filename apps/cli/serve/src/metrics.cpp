/*
 * Keeps the service's counters as relaxed atomics, with requests in a table indexed by endpoint
 * and status slot and evaluations indexed by reason kind. Snapshot refusals are counted by kind in
 * a mutex-guarded map. render writes everything in Prometheus text format. The snapshot families
 * are written only when it is passed a stale value, which the front does only when serving polled
 * snapshots.
 */
#include "metrics.hpp"

#include <string_view>

namespace zz::serve {
namespace {

// The template at index i names the endpoint whose Endpoint enumerator converts to i, since
// count_request indexes by that value.
constexpr std::array<std::string_view, endpoint_count> endpoint_templates{
    "/ofrep/v1/evaluate/flags/{key}", "/ofrep/v1/evaluate/flags", "/healthz", "/metrics", "other"};

// The loop skips the last slot, so any status not listed before it lands there. For example, a 418
// is counted in the final slot.
constexpr std::size_t status_index(unsigned status) {
  for (std::size_t i = 0; i + 1 < counted_statuses.size(); ++i)
    if (counted_statuses[i] == status) return i;
  return counted_statuses.size() - 1;  // any other status
}

void line(std::string& out, std::string_view name, std::uint64_t value) {
  out += name;
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

}  // namespace

void Metrics::count_request(Endpoint endpoint, unsigned status) {
  // Relaxed ordering suffices because each counter is read only for display and orders no other
  // data.
  requests_[static_cast<std::size_t>(endpoint)][status_index(status)].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::count_evaluation(zz::labs::EvaluationReasonKind reason) {
  evaluations_[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::count_reload(bool failed) {
  (failed ? reload_failures_ : reloads_).fetch_add(1, std::memory_order_relaxed);
}

void Metrics::count_refusal(const std::string& kind) {
  const std::lock_guard lock(refusals_mutex_);
  ++refusals_[kind];
}

// Each metric family gets its HELP and TYPE lines, then one sample line per series.
std::string Metrics::render(std::optional<bool> stale) const {
  std::string out;
  out += "# HELP zozidaruva_serve_requests_total HTTP requests answered, by endpoint template and status.\n";
  out += "# TYPE zozidaruva_serve_requests_total counter\n";
  for (std::size_t e = 0; e < endpoint_count; ++e) {
    for (std::size_t s = 0; s < counted_statuses.size(); ++s) {
      const std::uint64_t n = requests_[e][s].load(std::memory_order_relaxed);
      // Request series that never occurred are left out. Evaluation reasons below are always
      // written, including zeros.
      if (n == 0) continue;
      // A counted status of 0 is shown as "other".
      const std::string status = counted_statuses[s] == 0 ? "other" : std::to_string(counted_statuses[s]);
      line(out,
           "zozidaruva_serve_requests_total{endpoint=\"" + std::string(endpoint_templates[e]) + "\",status=\"" +
               status + "\"}",
           n);
    }
  }
  out += "# HELP zozidaruva_serve_evaluations_total Flag evaluations served, by reason.\n";
  out += "# TYPE zozidaruva_serve_evaluations_total counter\n";
  for (std::size_t r = 0; r < reason_count; ++r) {
    line(out,
         "zozidaruva_serve_evaluations_total{reason=\"" + std::string(zz::labs::evaluation_reasons[r].json) +
             "\"}",
         evaluations_[r].load(std::memory_order_relaxed));
  }
  out += "# HELP zozidaruva_serve_reloads_total State reloads that succeeded.\n";
  out += "# TYPE zozidaruva_serve_reloads_total counter\n";
  line(out, "zozidaruva_serve_reloads_total", reloads_.load(std::memory_order_relaxed));
  out += "# HELP zozidaruva_serve_reload_failures_total State reloads that failed; the previous state stayed.\n";
  out += "# TYPE zozidaruva_serve_reload_failures_total counter\n";
  line(out, "zozidaruva_serve_reload_failures_total", reload_failures_.load(std::memory_order_relaxed));
  out += "# HELP zozidaruva_serve_chain_sequence The audit chain sequence of the state being served.\n";
  out += "# TYPE zozidaruva_serve_chain_sequence gauge\n";
  line(out, "zozidaruva_serve_chain_sequence", chain_sequence_.load(std::memory_order_relaxed));
  out += "# HELP zozidaruva_serve_evaluation_log_dropped_total Evaluation log lines dropped because the writer fell "
         "behind.\n";
  out += "# TYPE zozidaruva_serve_evaluation_log_dropped_total counter\n";
  line(out, "zozidaruva_serve_evaluation_log_dropped_total", dropped_log_lines_.load(std::memory_order_relaxed));
  // Without a stale value, the refusal, expiry and staleness families are left out entirely.
  if (!stale) return out;
  out += "# HELP zozidaruva_serve_snapshot_refusals_total Snapshots fetched but not served, by reason.\n";
  out += "# TYPE zozidaruva_serve_snapshot_refusals_total counter\n";
  {
    // The lock keeps count_refusal from changing the map while it is iterated.
    const std::lock_guard lock(refusals_mutex_);
    for (const auto& [kind, count] : refusals_) {
      line(out, "zozidaruva_serve_snapshot_refusals_total{reason=\"" + kind + "\"}", count);
    }
  }
  out += "# HELP zozidaruva_serve_snapshot_valid_until_seconds Expiry of the snapshot being served, in Unix seconds.\n";
  out += "# TYPE zozidaruva_serve_snapshot_valid_until_seconds gauge\n";
  // The expiry gauge shows whatever publish last stored, which stays 0 if no served copy carried
  // an expiry.
  out += "zozidaruva_serve_snapshot_valid_until_seconds " +
         std::to_string(valid_until_.load(std::memory_order_relaxed)) + "\n";
  out += "# HELP zozidaruva_serve_snapshot_stale Whether the snapshot being served has expired (1) or not (0).\n";
  out += "# TYPE zozidaruva_serve_snapshot_stale gauge\n";
  // The gauge is 1 when the served snapshot has expired and 0 otherwise.
  line(out, "zozidaruva_serve_snapshot_stale", *stale ? 1 : 0);
  return out;
}

}  // namespace zz::serve
