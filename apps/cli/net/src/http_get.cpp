#include "net/http_get.hpp"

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

namespace zz::net {
namespace {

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
  curl_slist* (*slist_append)(curl_slist* list, const char* text) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
  CURLHcode (*header)(CURL* handle, const char* name, std::size_t index, unsigned int origin, int request,
                      curl_header** hout) = nullptr;
};

// The library's memory is overwritten with zeros when it gives it back: it
// keeps its own copy of the bearer token and builds every request from it.
void* client_malloc(std::size_t size) { return std::malloc(size); }

void client_free(void* block) {
  if (block == nullptr) return;
  zz::crypto::wipe(std::span(static_cast<std::uint8_t*>(block), ::malloc_usable_size(block)));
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
                       bind_symbol(library, "curl_easy_strerror", api.easy_strerror) &&
                       bind_symbol(library, "curl_slist_append", api.slist_append) &&
                       bind_symbol(library, "curl_slist_free_all", api.slist_free_all) &&
                       bind_symbol(library, "curl_easy_header", api.header);
    if (!bound) return std::unexpected(std::string("HTTP client library unavailable: missing functions"));
    if (api.global_init_mem(CURL_GLOBAL_DEFAULT, client_malloc, client_free, client_realloc, client_strdup,
                            client_calloc) != CURLE_OK) {
      return std::unexpected(std::string("HTTP client library unavailable: initialisation failed"));
    }
    return api;
  }();
  return client;
}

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

struct SlistDeleter {
  void (*free_all)(curl_slist* list);
  void operator()(curl_slist* list) const { free_all(list); }
};

// The value of response header `name` of the last request (after redirects), if sent.
std::optional<std::string> response_header(const HttpClientLibrary& api, CURL* handle, const char* name) {
  curl_header* found = nullptr;
  if (api.header(handle, name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK || found == nullptr) return std::nullopt;
  return std::string(found->value);
}

}  // namespace

std::expected<HttpGetResponse, TransferFailure> http_get(const HttpGetRequest& request, const TransferLimits& limits) {
  const std::string& url = request.url;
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
  // The library takes a zero-terminated text and keeps its own copy of it.
  const zz::crypto::SecretText bearer{std::string(request.bearer_token)};
  if (!request.bearer_token.empty()) {
    // Bearer authentication rather than a hand-made header: libcurl then sends
    // the token only to the host, port and scheme first asked, never to where a
    // redirect leads elsewhere.
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
    set(CURLOPT_XOAUTH2_BEARER, bearer.c_str());
    set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  }
  if (request.ca_file) set(CURLOPT_CAINFO, request.ca_file->c_str());
  std::unique_ptr<curl_slist, SlistDeleter> conditions(nullptr, SlistDeleter{api.slist_free_all});
  for (const auto& [name, value] : {std::pair{"If-None-Match: ", &request.if_none_match},
                                    std::pair{"If-Modified-Since: ", &request.if_modified_since}}) {
    if (!*value) continue;
    curl_slist* grown = api.slist_append(conditions.get(), (std::string(name) + **value).c_str());
    if (grown == nullptr) return std::unexpected(TransferFailure{FailurePoint::Request, "cannot build the HTTP request"});
    static_cast<void>(conditions.release());
    conditions.reset(grown);
  }
  if (conditions) set(CURLOPT_HTTPHEADER, conditions.get());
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
    return HttpGetResponse{
        .status = status,
        .body = std::move(sink.body),
        .etag = response_header(api, h, "ETag"),
        .last_modified = response_header(api, h, "Last-Modified"),
    };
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

}  // namespace zz::net
