#pragma once
// The evaluation service: takes its states from one source, answers the
// protocol over HTTP from an immutable copy of the state, swaps in a new copy
// when the source yields a newer state, and stops on SIGINT or SIGTERM once
// the requests in flight are answered.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/timestamp.hpp"
#include "crypto/secret.hpp"
#include "serve/context_members.hpp"
#include "store/state_source.hpp"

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

struct ServeSettings {
  // The service clock's first instant; it advances with the monotonic clock.
  zz::contracts::Timestamp start;
  ListenAddress listen;
  // The bearer token every request but /healthz must carry; none: no check.
  std::optional<zz::crypto::SecretText> token;
  std::optional<TlsFiles> tls;
  // Where each evaluation is appended as one JSON line, if anywhere; never
  // the source's state file ("--evaluation-log must not name the state
  // file").
  std::optional<std::string> evaluation_log;
};

// How the service talks to its caller: the announcement line for standard
// output (the caller prints and flushes it) and reports for standard error.
struct ServeOutput {
  std::function<std::expected<void, std::string>(std::string_view line)> announce;
  std::function<void(std::string_view line)> warn;
};

// Runs the service until SIGINT or SIGTERM, serving what `source` yields. A
// source that cannot start ends the start with its text, as does an address
// that cannot be bound. The service's own thread (not one that answers
// requests) polls the source when its descriptor is readable or its interval
// has passed; a refused state leaves the previous one served and is reported
// on standard error, in /healthz and in /metrics as the source's kind says.
[[nodiscard]] std::expected<void, ServeError> serve(ServeSettings settings, store::StateSource& source,
                                                    const ContextParser& parse_context, const ServeOutput& output);

}  // namespace zz::serve
