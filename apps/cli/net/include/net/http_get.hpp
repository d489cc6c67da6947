#pragma once
// The one HTTP client of the command line: GET over http or https through the
// system's HTTP client library, with bounded time, size and redirects, proxies
// from the usual environment variables, certificates checked, an optional
// bearer token that never follows a redirect to another host, port or scheme,
// and conditional requests.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zz::net {

// Limits of one transfer. The defaults are the client's; tests shorten the
// time limits.
struct TransferLimits {
  std::chrono::seconds connect_timeout{30};
  // A transfer that receives nothing for this long is aborted.
  std::chrono::seconds stall_timeout{30};
  // However it keeps moving, a request (redirects included) ends after this.
  std::chrono::milliseconds overall_timeout{60'000};
  long max_redirects = 5;
  // A longer body fails to read.
  std::size_t max_body_bytes = 10 * 1024 * 1024;
  // Everything else the server sends (status lines, headers, trailers, over
  // all redirects) together; more fails the request.
  std::size_t max_header_bytes = 64 * 1024;
};

// One GET.
struct HttpGetRequest {
  std::string url;
  // Sent as a bearer token to the host, port and scheme of `url` only.
  // Borrowed: the caller owns the text and wipes it. Empty: none sent.
  std::string_view bearer_token = {};
  // A PEM file of certificate authorities trusted for https besides the
  // system's own.
  std::optional<std::string> ca_file = {};
  // Validators of a copy already held: sent as If-None-Match and
  // If-Modified-Since, so an unchanged resource answers 304 without a body.
  std::optional<std::string> if_none_match = {};
  std::optional<std::string> if_modified_since = {};
};

// A response with a status below 400 (after redirects).
struct HttpGetResponse {
  long status = 0;
  std::string body;
  // The final response's validators, when it sent them.
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
};

// Where a transfer failed: before a success status arrived, or while its body was read.
enum class FailurePoint : std::uint8_t { Request, Body };

// Why a GET failed; `reason` is the client's description (naming the status
// for an error status, "response body is larger than {n} bytes", "response
// headers are larger than {n} bytes", ...).
struct TransferFailure {
  FailurePoint point;
  std::string reason;
};

// GETs `request.url`. A status of 400 or above is a failure of the request.
[[nodiscard]] std::expected<HttpGetResponse, TransferFailure> http_get(const HttpGetRequest& request,
                                                                       const TransferLimits& limits = {});

}  // namespace zz::net
