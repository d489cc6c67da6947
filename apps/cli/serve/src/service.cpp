#include "serve/service.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <variant>
#include <cerrno>
#include <cstring>
#include <memory>

#include "evaluation_log.hpp"
#include "http_front.hpp"
#include "service_clock.hpp"
#include "support/unique_fd.hpp"

namespace zz::serve {

using support::UniqueFd;
namespace {

using zz::support::UniqueFd;

// How much lower than the request threads the reloading thread runs.
constexpr int reload_niceness = 10;

ServeError os_failure(std::string_view what) { return ServeError{std::string(what) + ": " + std::strerror(errno)}; }

// SIGINT, SIGTERM and SIGHUP arrive through a descriptor, never as handlers:
// blocked here, before any thread starts, so every thread inherits the mask.
std::expected<UniqueFd, ServeError> signal_descriptor() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return std::unexpected(os_failure("blocking signals"));
  UniqueFd fd(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd.is_open()) return std::unexpected(os_failure("signalfd"));
  return fd;
}

// Every connection needs a descriptor; the default soft limit is below the
// connection limit.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Whether two paths name the same file (both must exist).
bool same_file(const std::string& a, const std::string& b) {
  struct stat first{};
  struct stat second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Applies one poll's outcome to the front. A refused state is said on
// standard error each time; a refused snapshot is counted under its kind and
// said once per new reason.
void apply_poll(store::PollOutcome outcome, store::SourceKind kind, HttpFront& front, const ServiceClock& clock,
                const ServeOutput& output) {
  if (auto* state = std::get_if<store::ServedState>(&outcome)) {
    front.publish(make_state_copy(std::move(*state), clock.now()));
    front.reload_status().last_failed.store(false);
    front.reload_status().set_last_error(std::nullopt);
    front.metrics().count_reload(false);
    return;
  }
  const auto* refusal = std::get_if<store::PollRefusal>(&outcome);
  if (refusal == nullptr) return;
  front.reload_status().last_failed.store(true);
  front.metrics().count_reload(true);
  if (kind == store::SourceKind::State) {
    output.warn("reload failed, still serving the previous state: " + refusal->reason);
    return;
  }
  front.metrics().count_refusal(refusal->kind);
  if (front.reload_status().last_error() != refusal->reason) {
    output.warn("snapshot not used, still serving the previous one: " + refusal->reason);
  }
  front.reload_status().set_last_error(refusal->reason);
}

}  // namespace

std::expected<void, ServeError> serve(ServeSettings settings, store::StateSource& source,
                                      const ContextParser& parse_context, const ServeOutput& output) {
  const ServiceClock clock(settings.start);

  auto first = source.start(clock.now());
  if (!first) return std::unexpected(ServeError{std::move(first).error()});

  auto signals = signal_descriptor();
  if (!signals) return std::unexpected(signals.error());
  const UniqueFd signal_fd = std::move(*signals);
  raise_descriptor_limit();

  std::unique_ptr<EvaluationLog> evaluation_log;
  // Declared before the log so it outlives the writer that reports to it.
  HttpFront* front_for_log = nullptr;
  if (settings.evaluation_log) {
    if (const auto state_file = source.state_file();
        state_file && (*settings.evaluation_log == *state_file || same_file(*settings.evaluation_log, *state_file))) {
      return std::unexpected(ServeError{"--evaluation-log must not name the state file"});
    }
    auto opened = EvaluationLog::open(
        *settings.evaluation_log, [&front_for_log] { front_for_log->metrics().count_dropped_log_line(); },
        output.warn);
    if (!opened) return std::unexpected(opened.error());
    evaluation_log = std::move(*opened);
  }

  HttpFront front(clock, parse_context, settings.token, evaluation_log.get());
  // The front keeps only a digest; the token itself goes now.
  settings.token.reset();
  front_for_log = &front;
  const store::SourceKind kind = source.kind();
  front.reload_status().polled = kind == store::SourceKind::Snapshots;
  front.publish(make_state_copy(std::move(*first), clock.now()));
  const auto port = front.start(settings.listen, settings.tls);
  if (!port) return std::unexpected(port.error());

  // This thread only reloads (and watches): below the request threads, so
  // loading a large state never takes the processor from the answers. The
  // threads a reload starts inherit the priority. A refusal leaves it as it was.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), reload_niceness);

  ListenAddress bound = settings.listen;
  bound.port = *port;
  if (auto announced = output.announce("listening on " + std::string(settings.tls ? "https" : "http") + "://" +
                                       bound.to_string());
      !announced) {
    front.stop();
    return std::unexpected(ServeError{std::move(announced).error()});
  }

  using SteadyClock = std::chrono::steady_clock;
  const auto interval = source.interval();
  auto next_poll = SteadyClock::now() + interval.value_or(std::chrono::milliseconds(0));
  std::array<pollfd, 2> watched{pollfd{signal_fd.get(), POLLIN, 0}, pollfd{-1, POLLIN, 0}};
  for (bool running = true; running;) {
    watched[1].fd = source.descriptor();
    // Wakes once a second to close connections whose request is too slow,
    // and in time for the source's next poll.
    int wait_ms = 1000;
    if (interval) {
      const auto until_poll =
          std::chrono::duration_cast<std::chrono::milliseconds>(next_poll - SteadyClock::now()).count();
      wait_ms = static_cast<int>(std::clamp<std::int64_t>(until_poll, 0, 1000));
    }
    const int ready = ::poll(watched.data(), watched.size(), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    front.close_slow_requests();
    if ((watched[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      while (::read(signal_fd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGHUP) {
          if (evaluation_log) evaluation_log->reopen();
        } else {
          running = false;
        }
      }
    }
    const bool notified = watched[1].fd >= 0 && (watched[1].revents & POLLIN) != 0;
    const bool due = interval && SteadyClock::now() >= next_poll;
    if (running && (notified || due)) {
      apply_poll(source.poll(clock.now()), kind, front, clock, output);
      if (interval) next_poll = SteadyClock::now() + *interval;
    }
  }
  front.stop();
  return {};
}

}  // namespace zz::serve
