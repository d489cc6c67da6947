#pragma once
// The HTTP side of the service: routes, authentication, limits and counters
// around the protocol's answers, served by the HTTP library's own threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "evaluation_log.hpp"
#include "metrics.hpp"
#include "serve/context_members.hpp"
#include "serve/ofrep.hpp"
#include "serve/service.hpp"
#include "service_clock.hpp"
#include "token_check.hpp"

struct MHD_Daemon;

namespace zz::serve {

// The largest request body accepted; larger ones get 413.
inline constexpr std::size_t max_body_bytes = 64 * 1024;
// Connections beyond this many get 503.
inline constexpr unsigned max_connections = 1024;
// A connection that sends nothing for this long is closed.
inline constexpr unsigned idle_timeout_seconds = 60;
// A request must have fully arrived this long after its request line.
inline constexpr std::int64_t request_arrival_seconds = 10;

// What /healthz reports besides the copy being served.
struct ReloadStatus {
  std::atomic<bool> last_failed{false};
  // Serving snapshots (store::SourceKind::Snapshots): /healthz then also
  // shows the expiry, whether it has passed (answering 503 once it has) and
  // the last refusal.
  bool polled = false;

  // The reason the newest snapshot examined was not served; none once one is.
  void set_last_error(std::optional<std::string> error) {
    const std::lock_guard lock(mutex_);
    last_error_ = std::move(error);
  }
  [[nodiscard]] std::optional<std::string> last_error() const {
    const std::lock_guard lock(mutex_);
    return last_error_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> last_error_;
};

// One open connection, as far as the limits need to know it.
struct ConnectionWatch {
  int fd = -1;
  bool over_limit = false;
  // Steady-clock milliseconds at the current request's request line; 0 between requests.
  std::atomic<std::int64_t> request_started_ms{0};
};

class HttpFront {
 public:
  // Keeps a check of `token` (none: no check), not the token itself.
  HttpFront(const ServiceClock& clock, const ContextParser& parse_context,
            const std::optional<zz::crypto::SecretText>& token, EvaluationLog* evaluation_log);
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;
  ~HttpFront();

  // Starts answering on `address`; returns the port bound.
  [[nodiscard]] std::expected<std::uint16_t, ServeError> start(const ListenAddress& address,
                                                                const std::optional<TlsFiles>& tls);
  // Stops accepting, waits (bounded) for the requests in flight, then stops.
  void stop();

  // Makes `copy` the one new requests are answered from.
  void publish(std::shared_ptr<const StateCopy> copy);
  [[nodiscard]] Metrics& metrics() { return metrics_; }
  [[nodiscard]] ReloadStatus& reload_status() { return reload_status_; }
  // Closes the connections whose request has taken too long to arrive.
  void close_slow_requests();

  // Entry points for the HTTP library's callbacks.
  struct Hooks;

 private:
  // The answer of an authorised request for `url`, which falls under `endpoint`.
  [[nodiscard]] Answer answer(std::string_view method, Endpoint endpoint, std::string_view url, std::string_view body,
                              const std::optional<std::string_view>& if_none_match);
  void observe(const FlagId& flag_id, const zz::labs::CohortContext& context,
               const zz::labs::FlagDecision& decision, Timestamp now);

  const ServiceClock& clock_;
  const ContextParser& parse_context_;
  std::optional<TokenCheck> token_;
  EvaluationLog* evaluation_log_;
  EvaluationObserver observer_;
  std::atomic<std::shared_ptr<const StateCopy>> copy_;
  Metrics metrics_;
  ReloadStatus reload_status_;
  MHD_Daemon* daemon_ = nullptr;
  std::string tls_certificate_;
  std::string tls_key_;
  std::atomic<unsigned> open_connections_{0};
  std::atomic<unsigned> in_flight_{0};
  std::mutex watches_mutex_;
  std::unordered_set<ConnectionWatch*> watches_;
};

}  // namespace zz::serve
