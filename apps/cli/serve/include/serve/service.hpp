#pragma once
// The evaluation service: loads the state, answers the protocol over HTTP from
// an immutable copy of the state, swaps in a new copy when the state is
// replaced, and stops on SIGINT or SIGTERM once the requests in flight are
// answered.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/timestamp.hpp"
#include "crypto/secret.hpp"
#include "serve/context_members.hpp"
#include "serve/served_state.hpp"

namespace zz::serve {

// Why the service could not start or had to stop.
struct ServeError {
  std::string message;
  // The text after "error: ".
  [[nodiscard]] std::string text() const { return message; }
};

// Where the service listens: an IPv4 or IPv6 address (IPv6 in brackets in its
// text form) and a port, 0 picking a free one.
struct ListenAddress {
  std::string host;
  std::uint16_t port = 0;
  bool ipv6 = false;

  // "127.0.0.1:8016", "[::1]:8016".
  [[nodiscard]] std::string to_string() const;
  // Whether the address is a loopback one (127.0.0.0/8, ::1).
  [[nodiscard]] bool is_loopback() const;
};

// Parses ADDR:PORT; failure: "--listen must be ADDR:PORT with a numeric IPv4 or
// [IPv6] address and a port 0..65535, got {quoted input}".
[[nodiscard]] std::expected<ListenAddress, ServeError> parse_listen_address(std::string_view text);

// Whether a text is an RFC 6750 b64token of at least min_token_length characters.
inline constexpr std::size_t min_token_length = 32;
[[nodiscard]] bool is_acceptable_token(std::string_view token);

// Certificate and key files for serving HTTPS.
struct TlsFiles {
  std::string certificate;
  std::string key;
};

// How a state kept elsewhere than in a file tells the service of changes.
struct StateNotices {
  // Readable when a notice may have arrived; -1 when there is none to watch.
  std::function<int()> descriptor;
  // Whether the state may have changed since the last load. Called whenever
  // the descriptor is readable and at least once a second.
  std::function<bool()> changed;
};

struct ServeSettings {
  // The state file (watched for replacements), or with `notices` the place of
  // the state as messages show it.
  std::string state_path;
  // The service clock's first instant; it advances with the monotonic clock.
  zz::contracts::Timestamp start;
  ListenAddress listen;
  // The bearer token every request but /healthz must carry; none: no check.
  std::optional<zz::crypto::SecretText> token;
  std::optional<TlsFiles> tls;
  // Where each evaluation is appended as one JSON line, if anywhere.
  std::optional<std::string> evaluation_log;
  // Set for a state kept elsewhere than in a file.
  std::optional<StateNotices> notices = std::nullopt;
  // Set to serve from a polled source instead of the state file (state_path
  // and the loader are then not used).
  std::optional<PolledSource> polled = std::nullopt;
};

// How the service talks to its caller: the announcement line for standard
// output (the caller prints and flushes it) and reports for standard error.
struct ServeOutput {
  std::function<std::expected<void, std::string>(std::string_view line)> announce;
  std::function<void(std::string_view line)> warn;
};

// Runs the service until SIGINT or SIGTERM. A state that cannot be loaded at
// start is the loader's error; so is an address that cannot be bound. With a
// polled source, a first poll that finds nothing to serve ends the start with
// its reason.
[[nodiscard]] std::expected<void, ServeError> serve(ServeSettings settings, const StateLoader& load,
                                                    const ContextParser& parse_context, const ServeOutput& output);

}  // namespace zz::serve
