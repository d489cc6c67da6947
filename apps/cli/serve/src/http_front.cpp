/*
 * Runs the service's HTTP side on libmicrohttpd's internal threads. The connection hook tracks a
 * ConnectionWatch per connection for the connection limit and for close_slow_requests.
 * request_line allocates each request's RequestState, and access checks limits and the token
 * before answer routes the request to the OFREP handlers, /healthz or /metrics. Requests read the
 * current StateCopy through an atomic shared pointer that publish replaces. stop quiesces the
 * daemon and waits, bounded, on the in-flight count that request_line and completed keep.
 */
#include "http_front.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "crypto/secret.hpp"
#include "support/file_read.hpp"

namespace zz::serve {
namespace {

constexpr std::string_view evaluate_flags_path = "/ofrep/v1/evaluate/flags";
constexpr std::string_view evaluate_flag_prefix = "/ofrep/v1/evaluate/flags/";
// How long a stop waits for the requests in flight.
constexpr auto drain_bound = std::chrono::seconds(10);

// Milliseconds on the monotonic clock; ConnectionWatch uses 0 to mean no request is in progress.
std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One request from its request line to its completion.
struct RequestState {
  ConnectionWatch* watch = nullptr;
  std::string body;
  bool headers_seen = false;
  bool too_large = false;
};

// An absent header and an empty one both give an empty view; has_header tells them apart.
std::string_view header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

bool has_header(MHD_Connection* connection, const char* name) {
  return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name) != nullptr;
}

Answer plain(unsigned status) { return Answer{status, {}, {}}; }

// The endpoint template a path falls under.
Endpoint endpoint_of(std::string_view path) {
  if (path == "/healthz") return Endpoint::Healthz;
  if (path == "/metrics") return Endpoint::Metrics;
  if (path == evaluate_flags_path) return Endpoint::EvaluateFlags;
  // The bare prefix with no key after it falls through to Other, so EvaluateFlag always has a
  // non-empty key.
  if (path.starts_with(evaluate_flag_prefix) && path.size() > evaluate_flag_prefix.size()) {
    return Endpoint::EvaluateFlag;
  }
  return Endpoint::Other;
}

// The whole text of a file the service is pointed at (certificate, key);
// failure: "{path}: {os error text}".
std::expected<std::string, ServeError> read_file_text(const std::string& path) {
  auto text = zz::support::read_text_file(path);
  if (!text) return std::unexpected(ServeError{text.error().text()});
  return std::move(*text);
}

}  // namespace

struct HttpFront::Hooks {
  // Runs at both connection start and close. On start it allocates and registers a watch, and on
  // close it unregisters and deletes that watch.
  static void connection(void* cls, MHD_Connection* connection, void** socket_context,
                         MHD_ConnectionNotificationCode code) {
    auto& front = *static_cast<HttpFront*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* watch = new ConnectionWatch;
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      watch->fd = info == nullptr ? -1 : info->connect_fd;
      // fetch_add returns the count before this connection, so with 1024 already open the new one
      // counts as 1025 and is marked over the limit.
      watch->over_limit = front.open_connections_.fetch_add(1) + 1 > max_connections;
      {
        const std::lock_guard lock(front.watches_mutex_);
        front.watches_.insert(watch);
      }
      *socket_context = watch;
      return;
    }
    auto* watch = static_cast<ConnectionWatch*>(*socket_context);
    if (watch == nullptr) return;
    {
      const std::lock_guard lock(front.watches_mutex_);
      front.watches_.erase(watch);
    }
    delete watch;
    *socket_context = nullptr;
    front.open_connections_.fetch_sub(1);
  }

  // Called once per request, at its request line: the request's own state.
  static void* request_line(void* cls, const char*, MHD_Connection* connection) {
    auto& front = *static_cast<HttpFront*>(cls);
    auto* request = new RequestState;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info != nullptr) request->watch = static_cast<ConnectionWatch*>(info->socket_context);
    if (request->watch != nullptr) request->watch->request_started_ms.store(steady_ms());
    front.in_flight_.fetch_add(1);
    return request;
  }

  static void completed(void* cls, MHD_Connection*, void** request_context, MHD_RequestTerminationCode) {
    auto& front = *static_cast<HttpFront*>(cls);
    auto* request = static_cast<RequestState*>(*request_context);
    if (request == nullptr) return;
    // Clearing the start time keeps close_slow_requests from shutting down a connection that is
    // idle between requests.
    if (request->watch != nullptr) request->watch->request_started_ms.store(0);
    delete request;
    *request_context = nullptr;
    front.in_flight_.fetch_sub(1);
  }

  static MHD_Result respond(HttpFront& front, MHD_Connection* connection, Endpoint endpoint, const Answer& answer,
                            bool close) {
    // MUST_COPY lets the Answer be freed as soon as this returns. The response is destroyed right
    // after queuing, and only the local reference is released.
    MHD_Response* response = MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()),
                                                              MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    if (!answer.body.empty()) {
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                              endpoint == Endpoint::Metrics ? "text/plain; version=0.0.4; charset=utf-8"
                                                            : "application/json");
    }
    if (!answer.etag.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, answer.etag.c_str());
    if (answer.status == 401) MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
    if (answer.status == 405) {
      MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW,
                              endpoint == Endpoint::Healthz || endpoint == Endpoint::Metrics ? "GET" : "POST");
    }
    if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, answer.status, response);
    MHD_destroy_response(response);
    // Every answered request is counted under its endpoint template and status, including 401, 413
    // and 503.
    front.metrics_.count_request(endpoint, answer.status);
    return queued;
  }

  static MHD_Result access(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                           const char* upload_data, std::size_t* upload_data_size, void** request_context) {
    auto& front = *static_cast<HttpFront*>(cls);
    auto* request = static_cast<RequestState*>(*request_context);
    if (request == nullptr) return MHD_NO;
    // The first call comes once the headers are in, before any body. The connection limit and a
    // declared Content-Length are checked here, so an oversized upload is refused before it is
    // read.
    if (!request->headers_seen) {
      request->headers_seen = true;
      if (request->watch != nullptr && request->watch->over_limit) {
        return respond(front, connection, endpoint_of(url), plain(503), true);
      }
      const std::string_view length = header(connection, MHD_HTTP_HEADER_CONTENT_LENGTH);
      std::uint64_t declared = 0;
      const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), declared);
      // A missing or unparsable Content-Length passes this check. The running total below still
      // caps the body, whether it is chunked or declared falsely.
      if (!length.empty() && error == std::errc() && declared > max_body_bytes) {
        return respond(front, connection, endpoint_of(url), plain(413), true);
      }
      return MHD_YES;
    }
    if (*upload_data_size != 0) {
      if (!request->too_large) {
        // For example, with 60 KiB buffered and an 8 KiB piece arriving, 68 KiB exceeds 64 KiB.
        // The body is cleared and the rest is consumed but not kept, and the request gets 413 at
        // the end.
        if (request->body.size() + *upload_data_size > max_body_bytes) {
          request->too_large = true;
          request->body.clear();
        } else {
          request->body.append(upload_data, *upload_data_size);
        }
      }
      *upload_data_size = 0;
      return MHD_YES;
    }
    // The body has fully arrived, so the arrival deadline no longer applies while the answer is
    // computed.
    if (request->watch != nullptr) request->watch->request_started_ms.store(0);
    const std::string_view path(url);
    const Endpoint endpoint = endpoint_of(path);
    if (request->too_large) return respond(front, connection, endpoint, plain(413), true);

    // /healthz answers without a token, and every other endpoint needs one when a token is
    // configured.
    if (endpoint != Endpoint::Healthz && front.token_ && !front.token_->accepts(header(connection, "Authorization"))) {
      return respond(front, connection, endpoint, plain(401), false);
    }
    // This separates a missing If-None-Match header from an empty one.
    std::optional<std::string_view> if_none_match;
    if (has_header(connection, MHD_HTTP_HEADER_IF_NONE_MATCH)) {
      if_none_match = header(connection, MHD_HTTP_HEADER_IF_NONE_MATCH);
    }
    const Answer answer = front.answer(method, endpoint, path, request->body, if_none_match);
    return respond(front, connection, endpoint, answer, false);
  }
};

HttpFront::HttpFront(const ServiceClock& clock, const ContextParser& parse_context,
                     const std::optional<zz::crypto::SecretText>& token, EvaluationLog* evaluation_log)
    : clock_(clock), parse_context_(parse_context), evaluation_log_(evaluation_log) {
  // Only a TokenCheck built from the view is kept; the SecretText itself is not stored.
  if (token) token_.emplace(token->view());
  // The observer captures this, so it must not outlive the front.
  observer_ = [this](const FlagId& flag_id, const zz::labs::CohortContext& context,
                     const zz::labs::FlagDecision& decision,
                     Timestamp now) { observe(flag_id, context, decision, now); };
}

HttpFront::~HttpFront() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  // The key text read by start is wiped before the string is freed.
  zz::crypto::wipe(tls_key_);
}

void HttpFront::publish(std::shared_ptr<const StateCopy> copy) {
  // The gauges are set before the copy is published. The valid_until gauge keeps its last value
  // when the new copy has no expiry.
  metrics_.set_chain_sequence(copy->chain_sequence);
  if (copy->valid_until) metrics_.set_valid_until(copy->valid_until->unix_seconds());
  copy_.store(std::move(copy));
}

void HttpFront::observe(const FlagId& flag_id, const zz::labs::CohortContext& context,
                        const zz::labs::FlagDecision& decision, Timestamp now) {
  metrics_.count_evaluation(decision.reason.kind);
  if (evaluation_log_ == nullptr) return;
  evaluation_log_->append(zz::labs::FlagEvaluation{
      .flag_id = flag_id,
      .tenant_id = context.tenant_id,
      .workspace_id = context.workspace_id,
      .subject = context.subject,
      .context_hash = zz::labs::context_hash(context),
      .result = decision.value,
      .reason = decision.reason,
      .evaluated_at = now,
  });
}

// No copy may be loaded before publish has been called once, because every route below
// dereferences it.
Answer HttpFront::answer(std::string_view method, Endpoint endpoint, std::string_view url, std::string_view body,
                         const std::optional<std::string_view>& if_none_match) {
  const bool get = method == "GET";
  const bool post = method == "POST";
  if (endpoint == Endpoint::Healthz) {
    if (!get) return plain(405);
    const auto copy = copy_.load();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> out(buffer);
    out.StartObject();
    out.Key("chain_sequence");
    out.Uint64(copy->chain_sequence);
    out.Key("loaded_at");
    out.String(copy->loaded_at.to_rfc3339());
    out.Key("last_reload_failed");
    out.Bool(reload_status_.last_failed.load());
    bool stale = false;
    // Staleness and the snapshot fields are reported only when serving polled snapshots. Otherwise
    // stale stays false and /healthz always answers 200.
    if (reload_status_.polled) {
      stale = copy->stale_at(clock_.now());
      out.Key("valid_until");
      if (copy->valid_until) {
        out.String(copy->valid_until->to_rfc3339());
      } else {
        out.Null();
      }
      out.Key("stale");
      out.Bool(stale);
      out.Key("last_error");
      if (const auto error = reload_status_.last_error()) {
        out.String(*error);
      } else {
        out.Null();
      }
    }
    out.EndObject();
    // A load balancer drains a replica whose snapshot has expired.
    return Answer{stale ? 503U : 200U, std::string(buffer.GetString(), buffer.GetSize()), {}};
  }
  if (endpoint == Endpoint::Metrics) {
    if (!get) return plain(405);
    // Without polling, render gets no stale value and leaves out the snapshot section.
    if (!reload_status_.polled) return Answer{200, metrics_.render(), {}};
    return Answer{200, metrics_.render(copy_.load()->stale_at(clock_.now())), {}};
  }
  // An unknown path gets 404 whatever its method. The evaluation endpoints accept only POST.
  if (endpoint == Endpoint::Other) return plain(404);
  if (!post) return plain(405);
  // Held for the whole request: a reload swapping in another copy meanwhile
  // changes nothing for it.
  const auto copy = copy_.load();
  const EvaluationScope scope{*copy, clock_.now(), parse_context_, observer_};
  if (endpoint == Endpoint::EvaluateFlags) return evaluate_flags(scope, body, if_none_match);
  // The substring after the prefix is the flag key, which endpoint_of guarantees is non-empty.
  return evaluate_flag(scope, url.substr(evaluate_flag_prefix.size()), body);
}

std::expected<std::uint16_t, ServeError> HttpFront::start(const ListenAddress& address,
                                                          const std::optional<TlsFiles>& tls) {
  sockaddr_storage storage{};
  if (address.ipv6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(address.port);
    ::inet_pton(AF_INET6, address.host.c_str(), &in6.sin6_addr);
  } else {
    auto& in4 = reinterpret_cast<sockaddr_in&>(storage);
    in4.sin_family = AF_INET;
    in4.sin_port = htons(address.port);
    ::inet_pton(AF_INET, address.host.c_str(), &in4.sin_addr);
  }
  // For example, a machine reporting 16 hardware threads gets a pool of 4. One reporting 0
  // (unknown) gets 1.
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
  std::vector<MHD_OptionItem> options{
      {MHD_OPTION_SOCK_ADDR, 0, &storage},
      {MHD_OPTION_THREAD_POOL_SIZE, threads, nullptr},
      // Room above the limit, so the connections beyond it can still be told 503.
      {MHD_OPTION_CONNECTION_LIMIT, max_connections + 64, nullptr},
      {MHD_OPTION_CONNECTION_TIMEOUT, idle_timeout_seconds, nullptr},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Hooks::connection), this},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Hooks::request_line), this},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Hooks::completed), this},
  };
  // With a thread pool, the library serves connections on its own threads, so start returns once
  // the daemon is running.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC;
  if (address.ipv6) flags |= MHD_USE_IPv6;
  if (tls) {
    auto certificate = read_file_text(tls->certificate);
    if (!certificate) return std::unexpected(certificate.error());
    auto key = read_file_text(tls->key);
    if (!key) return std::unexpected(key.error());
    // The certificate and key live in members for the daemon's lifetime. The options pass their
    // data() pointers, and the destructor wipes the key.
    tls_certificate_ = std::move(*certificate);
    tls_key_ = std::move(*key);
    zz::crypto::wipe(*key);
    flags |= MHD_USE_TLS;
    options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, tls_certificate_.data()});
    options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, tls_key_.data()});
  }
  options.push_back({MHD_OPTION_END, 0, nullptr});
  // errno is cleared first so that a failure which sets no errno adds no stale error text to the
  // message.
  errno = 0;
  daemon_ = MHD_start_daemon(flags, address.port, nullptr, nullptr, &Hooks::access, this, MHD_OPTION_ARRAY,
                             options.data(), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    const int error = errno;
    return std::unexpected(ServeError{"cannot listen on " + address.to_string() +
                                      (error != 0 ? ": " + std::string(std::strerror(error)) : std::string())});
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  // With port 0 the system picks a free port, and the daemon info reports the one actually bound.
  return info == nullptr ? address.port : info->port;
}

void HttpFront::stop() {
  if (daemon_ == nullptr) return;
  // Quiescing hands back the listening socket, and closing it stops new connections while existing
  // ones finish.
  const MHD_socket listening = MHD_quiesce_daemon(daemon_);
  if (listening != MHD_INVALID_SOCKET) ::close(listening);
  const auto deadline = std::chrono::steady_clock::now() + drain_bound;
  // The in-flight count is polled every 5 ms for up to 10 seconds. After that the daemon is
  // stopped whether requests remain or not.
  while (in_flight_.load() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

void HttpFront::close_slow_requests() {
  const std::int64_t now = steady_ms();
  const std::lock_guard lock(watches_mutex_);
  for (ConnectionWatch* watch : watches_) {
    const std::int64_t started = watch->request_started_ms.load();
    // For example, a request line at 1,000 ms checked at 11,500 ms has taken 10,500 ms, more than
    // 10,000, so it is cut off. shutdown leaves the descriptor open for the library to close
    // itself.
    if (started != 0 && now - started > request_arrival_seconds * 1000 && watch->fd >= 0) {
      ::shutdown(watch->fd, SHUT_RDWR);
    }
  }
}

}  // namespace zz::serve
