#include "serve/service.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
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
#include "support/file_replace.hpp"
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

// Drains the inotify descriptor; whether any event named the state file.
bool state_replaced(int fd, const std::string& name) {
  bool replaced = false;
  alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) return replaced;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      if (event->len > 0 && name == event->name) replaced = true;
      if ((event->mask & IN_Q_OVERFLOW) != 0) replaced = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// Whether two paths name the same file (both must exist).
bool same_file(const std::string& a, const std::string& b) {
  struct stat first{};
  struct stat second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The first state of a polled source: its first poll must find one.
std::expected<ServedState, ServeError> first_polled_state(const PolledSource& source, const ServiceClock& clock) {
  PollOutcome outcome = source.poll(clock.now());
  if (auto* state = std::get_if<ServedState>(&outcome)) return std::move(*state);
  if (const auto* refusal = std::get_if<PollRefusal>(&outcome)) return std::unexpected(ServeError{refusal->reason});
  return std::unexpected(ServeError{"the snapshot source had nothing to serve"});
}

// Applies one poll's outcome to the front; says on standard error why a
// snapshot was not served, once per new reason.
void apply_poll(PollOutcome outcome, HttpFront& front, const ServiceClock& clock, const ServeOutput& output) {
  if (auto* state = std::get_if<ServedState>(&outcome)) {
    front.publish(make_state_copy(std::move(*state), clock.now()));
    front.reload_status().last_failed.store(false);
    front.reload_status().set_last_error(std::nullopt);
    front.metrics().count_reload(false);
    return;
  }
  const auto* refusal = std::get_if<PollRefusal>(&outcome);
  if (refusal == nullptr) return;
  front.metrics().count_reload(true);
  front.metrics().count_refusal(refusal->kind);
  front.reload_status().last_failed.store(true);
  if (front.reload_status().last_error() != refusal->reason) {
    output.warn("snapshot not used, still serving the previous one: " + refusal->reason);
  }
  front.reload_status().set_last_error(refusal->reason);
}

}  // namespace

std::expected<void, ServeError> serve(ServeSettings settings, const StateLoader& load,
                                      const ContextParser& parse_context, const ServeOutput& output) {
  const ServiceClock clock(settings.start);

  std::expected<ServedState, ServeError> first = std::unexpected(ServeError{});
  if (settings.polled) {
    first = first_polled_state(*settings.polled, clock);
  } else if (auto loaded = load(settings.state_path)) {
    first = std::move(*loaded);
  } else {
    first = std::unexpected(ServeError{std::move(loaded).error()});
  }
  if (!first) return std::unexpected(std::move(first).error());

  auto signals = signal_descriptor();
  if (!signals) return std::unexpected(signals.error());
  const UniqueFd signal_fd = std::move(*signals);
  raise_descriptor_limit();

  UniqueFd watch_fd;
  const std::string state_name = zz::support::base_name_of(settings.state_path);
  if (!settings.notices && !settings.polled) {
    watch_fd = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch_fd.is_open()) return std::unexpected(os_failure("inotify"));
    if (::inotify_add_watch(watch_fd.get(), zz::support::directory_of(settings.state_path).c_str(),
                            IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      return std::unexpected(os_failure("watching " + zz::support::directory_of(settings.state_path)));
    }
  }

  std::unique_ptr<EvaluationLog> evaluation_log;
  // Declared before the log so it outlives the writer that reports to it.
  HttpFront* front_for_log = nullptr;
  if (settings.evaluation_log) {
    if (!settings.polled &&
        (*settings.evaluation_log == settings.state_path || same_file(*settings.evaluation_log, settings.state_path))) {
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
  front.reload_status().polled = settings.polled.has_value();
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

  std::array<pollfd, 2> watched{pollfd{signal_fd.get(), POLLIN, 0}, pollfd{watch_fd.get(), POLLIN, 0}};
  auto next_poll = std::chrono::steady_clock::now() + (settings.polled ? settings.polled->interval : std::chrono::milliseconds(0));
  for (bool running = true; running;) {
    if (settings.notices) watched[1].fd = settings.notices->descriptor();
    // Wakes once a second to close connections whose request is too slow,
    // and in time for the next poll of a polled source.
    int wait_ms = 1000;
    if (settings.polled) {
      const auto until_poll =
          std::chrono::duration_cast<std::chrono::milliseconds>(next_poll - std::chrono::steady_clock::now()).count();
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
    if (settings.polled && running && std::chrono::steady_clock::now() >= next_poll) {
      apply_poll(settings.polled->poll(clock.now()), front, clock, output);
      next_poll = std::chrono::steady_clock::now() + settings.polled->interval;
    }
    const bool changed = settings.notices ? settings.notices->changed()
                                          : (watched[1].revents & POLLIN) != 0 && state_replaced(watch_fd.get(), state_name);
    if (changed) {
      auto reloaded = load(settings.state_path);
      if (reloaded) {
        front.publish(make_state_copy(std::move(*reloaded), clock.now()));
        front.reload_status().last_failed.store(false);
        front.metrics().count_reload(false);
      } else {
        front.reload_status().last_failed.store(true);
        front.metrics().count_reload(true);
        output.warn("reload failed, still serving the previous state: " + reloaded.error());
      }
    }
  }
  front.stop();
  return {};
}

}  // namespace zz::serve
