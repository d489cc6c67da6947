#include "policy_service.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "crypto/secret.hpp"
#include "shown_address.hpp"
#include "trust_store.hpp"

namespace zozidaruva {
namespace {

namespace json = tandrel_contracts::json;

// The HTTP client library is loaded and set up the first time a request is
// made, not at program start: it pulls in some thirty shared libraries that
// every other command would otherwise pay for on each run.
struct HttpClientLibrary {
  CURLcode (*global_init_mem)(long flags, curl_malloc_callback, curl_free_callback, curl_realloc_callback,
                              curl_strdup_callback, curl_calloc_callback) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* handle) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
};

// The library's memory is overwritten with zeros when it gives it back: it
// keeps its own copy of the bearer token and builds every request from it.
void* client_malloc(std::size_t size) { return std::malloc(size); }

void client_free(void* block) {
  if (block == nullptr) return;
  tandrel_crypto::wipe(std::span(static_cast<std::uint8_t*>(block), ::malloc_usable_size(block)));
  std::free(block);
}

// Always a new block, so the old one is wiped like any other given back.
void* client_realloc(void* block, std::size_t size) {
  if (block == nullptr) return std::malloc(size);
  void* moved = std::malloc(size == 0 ? 1 : size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, std::min(size, ::malloc_usable_size(block)));
  client_free(block);
  return moved;
}

char* client_strdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

void* client_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }

template <class F>
bool bind_symbol(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

// The loaded library, or why it is not available.
const std::expected<HttpClientLibrary, std::string>& http_client() {
  static const std::expected<HttpClientLibrary, std::string> client = []() -> std::expected<HttpClientLibrary, std::string> {
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = ::dlerror();
      return std::unexpected("HTTP client library unavailable: " + std::string(reason != nullptr ? reason : "?"));
    }
    HttpClientLibrary api;
    const bool bound = bind_symbol(library, "curl_global_init_mem", api.global_init_mem) &&
                       bind_symbol(library, "curl_easy_init", api.easy_init) &&
                       bind_symbol(library, "curl_easy_setopt", api.easy_setopt) &&
                       bind_symbol(library, "curl_easy_perform", api.easy_perform) &&
                       bind_symbol(library, "curl_easy_getinfo", api.easy_getinfo) &&
                       bind_symbol(library, "curl_easy_cleanup", api.easy_cleanup) &&
                       bind_symbol(library, "curl_easy_strerror", api.easy_strerror);
    if (!bound) return std::unexpected(std::string("HTTP client library unavailable: missing functions"));
    if (api.global_init_mem(CURL_GLOBAL_DEFAULT, client_malloc, client_free, client_realloc, client_strdup,
                            client_calloc) != CURLE_OK) {
      return std::unexpected(std::string("HTTP client library unavailable: initialisation failed"));
    }
    return api;
  }();
  return client;
}

std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// One path segment that decodes to exactly `text`. A segment of only dots is
// encoded as well, since "." and ".." would otherwise be resolved away.
std::string path_segment(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const bool dots_only = text == "." || text == "..";
  std::string out;
  for (const char c : text) {
    if (is_unreserved(c) && !dots_only) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0x0F];
    }
  }
  return out;
}

enum class FailurePoint : std::uint8_t { Request, Body };

struct TransferFailure {
  FailurePoint point;
  std::string reason;
};

struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool over_limit = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<BodySink*>(context);
  const std::size_t n = size * count;
  if (n > sink->limit - sink->body.size()) {
    sink->over_limit = true;
    return 0;  // anything but n aborts the transfer
  }
  sink->body.append(data, n);
  return n;
}

// Counts what the server sends besides the body: status lines, headers and
// trailers, over every response of one request (redirects included).
struct HeaderSink {
  std::size_t received = 0;
  std::size_t limit = 0;
  bool over_limit = false;
  // Inside a header block, between a status line and its blank line; the
  // client's own refusal of an overlong line arrives while this is set.
  bool in_headers = true;
};

std::size_t count_header(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<HeaderSink*>(context);
  const std::size_t n = size * count;
  if (n > sink->limit - std::min(sink->received, sink->limit)) {
    sink->over_limit = true;
    return 0;  // anything but n aborts the transfer
  }
  sink->received += n;
  const std::string_view line(data, n);
  sink->in_headers = !(line == "\r\n" || line == "\n");
  return n;
}

struct HandleDeleter {
  void (*cleanup)(CURL* handle);
  void operator()(CURL* handle) const { cleanup(handle); }
};

std::string too_large_reason(std::size_t limit) {
  return "response body is larger than " + std::to_string(limit) + " bytes";
}

std::string headers_too_large_reason(std::size_t limit) {
  return "response headers are larger than " + std::to_string(limit) + " bytes";
}

// At most max_reason_bytes of `text`, cut between characters, and "…" when cut.
std::string bounded(const std::string& text) {
  if (text.size() <= PolicyServiceError::max_reason_bytes) return text;
  std::size_t end = PolicyServiceError::max_reason_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "\u2026";
}

// One GET of `url` with the bearer token; the body of a success response, or
// where and why it failed.
std::expected<std::string, TransferFailure> get(const std::string& url, std::string_view token,
                                                const TransferLimits& limits) {
  const auto& client = http_client();
  if (!client) return std::unexpected(TransferFailure{FailurePoint::Request, client.error()});
  const HttpClientLibrary& api = *client;
  const std::unique_ptr<CURL, HandleDeleter> handle(api.easy_init(), HandleDeleter{api.easy_cleanup});
  if (!handle) return std::unexpected(TransferFailure{FailurePoint::Request, "cannot create an HTTP request"});
  CURL* h = handle.get();
  BodySink sink{.body = {}, .limit = limits.max_body_bytes, .over_limit = false};
  HeaderSink headers{.received = 0, .limit = limits.max_header_bytes, .over_limit = false, .in_headers = true};
  char error_text[CURL_ERROR_SIZE] = {};

  // Every option must take: a library that refused one (the protocol
  // restriction, say) would otherwise run a request with weaker settings.
  CURLcode setup = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = api.easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, limits.max_redirects);
  set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
  // A transfer that receives nothing for the stall limit is given up, and
  // one that keeps trickling is given up at the overall deadline.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall_timeout.count()));
  set(CURLOPT_HEADERFUNCTION, count_header);
  set(CURLOPT_HEADERDATA, &headers);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_FAILONERROR, 1L);
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
  // Bearer authentication rather than a hand-made header: libcurl then sends
  // the token only to the host, port and scheme first asked, never to where a
  // redirect leads elsewhere.
  set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
  // The library takes a zero-terminated text and keeps its own copy of it.
  const tandrel_crypto::SecretText bearer{std::string(token)};
  set(CURLOPT_XOAUTH2_BEARER, bearer.c_str());
  set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  set(CURLOPT_WRITEFUNCTION, append_body);
  set(CURLOPT_WRITEDATA, &sink);

  if (setup != CURLE_OK) {
    return std::unexpected(TransferFailure{FailurePoint::Request,
                                           std::string("cannot configure the HTTP request: ") + api.easy_strerror(setup)});
  }

  const CURLcode result = api.easy_perform(h);
  long status = 0;
  if (api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  if (result == CURLE_OK) {
    if (status >= 400) {
      return std::unexpected(
          TransferFailure{FailurePoint::Request, "The requested URL returned error: " + std::to_string(status)});
    }
    return std::move(sink.body);
  }
  // The client refuses a single header line longer than its own buffer as
  // running out of memory; inside a header block that is an overlong header.
  if (headers.over_limit || (result == CURLE_OUT_OF_MEMORY && headers.in_headers)) {
    return std::unexpected(TransferFailure{FailurePoint::Request, headers_too_large_reason(limits.max_header_bytes)});
  }
  if (sink.over_limit || result == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(TransferFailure{FailurePoint::Body, too_large_reason(limits.max_body_bytes)});
  }
  const std::string reason = error_text[0] != '\0' ? std::string(error_text) : api.easy_strerror(result);
  // Once a success status has arrived, what fails is the reading of its body.
  const bool in_body = status >= 200 && status < 300 && result != CURLE_HTTP_RETURNED_ERROR;
  return std::unexpected(TransferFailure{in_body ? FailurePoint::Body : FailurePoint::Request, reason});
}

}  // namespace

PolicyServiceError PolicyServiceError::request(const std::string& url, const std::string& reason) {
  return PolicyServiceError("GET " + shown_service_url(url) + ": " + bounded(reason));
}
PolicyServiceError PolicyServiceError::trust_keys_body(const std::string& reason) {
  return PolicyServiceError("reading trust-keys response body: " + bounded(reason));
}
PolicyServiceError PolicyServiceError::trust_keys_parse(const std::string& reason) {
  return PolicyServiceError("parsing Zorvane trust-keys response: " + bounded(reason));
}
PolicyServiceError PolicyServiceError::ruleset_body(const std::string& reason) {
  return PolicyServiceError("reading ruleset response body: " + bounded(reason));
}
PolicyServiceError PolicyServiceError::ruleset_parse(const std::string& reason) {
  return PolicyServiceError("parsing Zorvane ruleset response: " + bounded(reason));
}
PolicyServiceError PolicyServiceError::trust_key(const std::string& parser_text) {
  return PolicyServiceError(bounded(parser_text));
}
PolicyServiceError PolicyServiceError::bundle_verification(const std::string& reason) {
  return PolicyServiceError("Zorvane bundle failed local verification: " + bounded(reason));
}
PolicyServiceError PolicyServiceError::invalid_token() {
  return PolicyServiceError("policy service token: not a valid bearer token");
}
PolicyServiceError PolicyServiceError::base_url_with_query(const std::string& url) {
  return PolicyServiceError("policy service URL " + shown_service_url(url) +
                            ": a base URL takes no query or fragment");
}

bool is_bearer_token(std::string_view token) {
  std::size_t at = 0;
  while (at < token.size() && (is_unreserved(token[at]) || token[at] == '+' || token[at] == '/')) ++at;
  if (at == 0) return false;
  while (at < token.size() && token[at] == '=') ++at;
  return at == token.size();
}

std::string shown_service_url(const std::string& url) { return shown_address(url); }

const std::vector<std::string>& policy_bundle_associated_data() {
  static const std::vector<std::string> associated_data = {"product:vellari", "purpose:policy-bundle"};
  return associated_data;
}

std::string trust_keys_url(const std::string& service_url) {
  return without_trailing_slashes(service_url) + "/v1/trust-keys";
}

std::string ruleset_url(const std::string& service_url, const std::string& scope) {
  return without_trailing_slashes(service_url) + "/v1/scopes/" + path_segment(scope) + "/ruleset";
}

std::expected<FetchedPolicy, PolicyServiceError> fetch_policy(const PolicyServiceSettings& settings,
                                                              const TransferLimits& limits) {
  FetchedPolicy fetched;
  if (!is_bearer_token(settings.token)) return std::unexpected(PolicyServiceError::invalid_token());
  // The request paths are appended to the base; a query or fragment in it
  // would swallow them. In a valid address "?" and "#" stand nowhere else.
  if (settings.service_url.find_first_of("?#") != std::string::npos) {
    return std::unexpected(PolicyServiceError::base_url_with_query(settings.service_url));
  }

  const std::string keys_url = trust_keys_url(settings.service_url);
  auto keys_body = get(keys_url, settings.token, limits);
  if (!keys_body) {
    if (keys_body.error().point == FailurePoint::Body) {
      return std::unexpected(PolicyServiceError::trust_keys_body(keys_body.error().reason));
    }
    return std::unexpected(PolicyServiceError::request(keys_url, keys_body.error().reason));
  }
  auto keys_document = json::parse(*keys_body);
  if (!keys_document) return std::unexpected(PolicyServiceError::trust_keys_parse(keys_document.error().message));
  auto keys = json::read<SuccessEnvelope<std::vector<TrustKeyEntryWire>>>(*keys_document);
  if (!keys) return std::unexpected(PolicyServiceError::trust_keys_parse(keys.error().message));
  fetched.trust_keys.reserve(keys->data.size());
  for (const TrustKeyEntryWire& entry : keys->data) {
    auto key = parse_verifying_key(entry.verifying_key_hex);
    if (!key) return std::unexpected(PolicyServiceError::trust_key(key.error().text()));
    fetched.trust_keys.push_back(ServiceTrustKey{.key_id = entry.key_id, .verifying_key = *key, .status = entry.status});
  }

  const std::string scope_url = ruleset_url(settings.service_url, settings.scope);
  auto ruleset_body = get(scope_url, settings.token, limits);
  if (!ruleset_body) {
    if (ruleset_body.error().point == FailurePoint::Body) {
      return std::unexpected(PolicyServiceError::ruleset_body(ruleset_body.error().reason));
    }
    return std::unexpected(PolicyServiceError::request(scope_url, ruleset_body.error().reason));
  }
  auto ruleset_document = json::parse(*ruleset_body);
  if (!ruleset_document) {
    return std::unexpected(PolicyServiceError::ruleset_parse(ruleset_document.error().message));
  }
  auto ruleset = json::read<SuccessEnvelope<RulesetResponseWire>>(*ruleset_document);
  if (!ruleset) return std::unexpected(PolicyServiceError::ruleset_parse(ruleset.error().message));
  fetched.ruleset = std::move(ruleset->data);
  return fetched;
}

std::expected<VerifiedPolicy, PolicyServiceError> fetch_verified_bundle(const PolicyServiceSettings& settings,
                                                                       const tandrel_contracts::Timestamp& now,
                                                                       const TransferLimits& limits) {
  auto fetched = fetch_policy(settings, limits);
  if (!fetched) return std::unexpected(std::move(fetched).error());

  zorvane_bundle::TrustStore table;
  for (const ServiceTrustKey& key : fetched->trust_keys) table.trust_key(key.key_id, key.verifying_key, key.status);

  auto bundle = json::read<zorvane_bundle::SignedPolicyBundle>(fetched->ruleset.bundle.value());
  if (!bundle) return std::unexpected(PolicyServiceError::ruleset_parse(bundle.error().message));
  auto verified = zorvane_bundle::verify_bundle(*bundle, table, now, policy_bundle_associated_data());
  if (!verified) return std::unexpected(PolicyServiceError::bundle_verification(verified.error().text()));
  return VerifiedPolicy{.bundle = std::move(*verified), .trust_key_count = table.size()};
}

}  // namespace zozidaruva

namespace tandrel_contracts::json {

Read<zozidaruva::TrustKeyEntryWire> Codec<zozidaruva::TrustKeyEntryWire>::read(const Value& v) {
  const auto in = ZZ_TRY(ObjectReader::open(v, "struct TrustKeyEntryWire", {"key_id", "verifying_key_hex", "status"}));
  // Each member is read into its own local first: returning from inside an
  // aggregate initialiser would skip destroying the members already built.
  auto key_id = ZZ_TRY(in.required<tandrel_contracts::KeyId>("key_id"));
  auto verifying_key_hex = ZZ_TRY(in.required<std::string>("verifying_key_hex"));
  auto status = ZZ_TRY(in.required<tandrel_crypto::KeyStatus>("status"));
  return zozidaruva::TrustKeyEntryWire{
      .key_id = key_id,
      .verifying_key_hex = std::move(verifying_key_hex),
      .status = status,
  };
}

Value Codec<zozidaruva::TrustKeyEntryWire>::write(const zozidaruva::TrustKeyEntryWire& entry, Allocator& alloc) {
  return ObjectBuilder(alloc)
      .field("key_id", entry.key_id)
      .field("verifying_key_hex", entry.verifying_key_hex)
      .field("status", entry.status)
      .build();
}

Read<zozidaruva::RulesetResponseWire> Codec<zozidaruva::RulesetResponseWire>::read(const Value& v) {
  const auto in = ZZ_TRY(ObjectReader::open(v, "struct RulesetResponseWire", {"pack_name", "version", "bundle"}));
  zozidaruva::RulesetResponseWire response;
  response.pack_name = ZZ_TRY(in.required<std::string>("pack_name"));
  response.version = ZZ_TRY(in.required<std::uint64_t>("version"));
  const Value* bundle = in.find("bundle");
  if (bundle == nullptr) return std::unexpected(missing_field("bundle"));
  // The envelope's own fields are read when it is verified; here it must at
  // least be an object.
  if (!bundle->IsObject()) return std::unexpected(invalid_type(*bundle, "struct SignedEnvelope"));
  response.bundle = OwnedJson(*bundle);
  return response;
}

Value Codec<zozidaruva::RulesetResponseWire>::write(const zozidaruva::RulesetResponseWire& response,
                                                    Allocator& alloc) {
  return ObjectBuilder(alloc)
      .field("pack_name", response.pack_name)
      .field("version", response.version)
      .field("bundle", response.bundle)
      .build();
}

}  // namespace tandrel_contracts::json
