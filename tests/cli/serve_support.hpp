#pragma once
// A running `serve` and a small HTTP client for talking to it over loopback.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.hpp"

namespace zz_e2e {

struct HttpReply {
  long status = 0;
  std::string body;
  // The header callback lowercases names, so lookups through header() must use lower case; a
  // header that repeats keeps only its last value, because later lines overwrite the map entry.
  std::map<std::string, std::string> headers;  // names in lower case

  // The header's value; empty when absent.
  [[nodiscard]] std::string header(const std::string& lower_case_name) const {
    const auto found = headers.find(lower_case_name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// One request; `headers` are "Name: value" lines. Status 0 when the transfer failed.
inline HttpReply http(const std::string& method, const std::string& url, const std::string& body = {},
                      const std::vector<std::string>& headers = {}) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  // Caller headers go in first, in their given order; the empty "Expect:" entry is appended after
  // them.
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  // No "Expect: 100-continue" round trip for larger bodies.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Only POST sends `body`; for any other method it is ignored. libcurl does not copy POSTFIELDS,
  // so the data must stay alive until curl_easy_perform returns, which the reference parameter
  // ensures within this call. The explicit size also keeps libcurl from measuring the body with
  // strlen.
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // Bounds the whole transfer to twenty seconds, so a server that hangs makes the request fail
  // with status 0 instead of stalling the test.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // "*" bypasses any proxy taken from the environment, so loopback requests reach the server
  // directly.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // The unary + turns the captureless lambda into a plain function pointer, which the variadic C
  // interface of curl_easy_setopt needs. The item-size argument is ignored, and returning `n`
  // tells libcurl that every byte was taken; any other return value would abort the transfer.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, n);
        return n;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(
      curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t n, void* out) {
        // Each call receives one raw header line. For example, "Content-Type:
        // application/json\r\n" is stored as name "content-type" and value "application/json". The
        // status line and the blank line that ends the headers have no colon, so they are skipped.
        // Only leading spaces are stripped, not tabs.
        std::string line(data, n);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
          std::string name = line.substr(0, colon);
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          std::string value = line.substr(colon + 1);
          while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
          while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
          (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
        }
        return n;
      });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  // Without CURLOPT_FAILONERROR, a 4xx or 5xx reply still counts as CURLE_OK and reports its
  // status; only a failed transfer leaves the status at 0.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

// The status of a GET over HTTPS, trusting only `ca_file`; 0 when the transfer failed.
inline long https_status(const std::string& url, const std::string& ca_file) {
  // Sends no custom headers. CAINFO replaces the default CA bundle, so only a chain ending at
  // `ca_file` verifies, and the write callback throws the body away by reporting every byte as
  // taken.
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t n, void*) { return n; });
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

// `serve` started on 127.0.0.1:0 in `dir`; the port is read from its first line.
class ServeRun {
 public:
  ServeRun(const std::vector<std::string>& args, const std::string& dir,
           const std::map<std::string, std::string>& env = {})
      : running_(start(with_listen(args), dir, env)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Stops waiting as soon as the child is no longer running, so a `serve` that refuses to start
    // leaves `base_` empty and started() false, without waiting out the twenty seconds.
    while (std::chrono::steady_clock::now() < deadline && running_.still_running()) {
      const std::string out = read_file(running_.out_path());
      // Only a complete line counts, so a half-written announcement is never taken for the
      // address.
      const auto end = out.find('\n');
      if (end != std::string::npos) {
        announced_ = out.substr(0, end);
        base_ = announced_.substr(std::string("listening on ").size());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ServeRun(const ServeRun&) = delete;
  ServeRun& operator=(const ServeRun&) = delete;
  // Makes sure a test that ends early, such as after a failed ASSERT, does not leave the server
  // process behind.
  ~ServeRun() {
    if (!stopped_) stop();
  }

  [[nodiscard]] bool started() const { return !base_.empty(); }
  [[nodiscard]] const std::string& announced() const { return announced_; }
  [[nodiscard]] std::string url(const std::string& path) const { return base_ + path; }
  [[nodiscard]] std::string err_so_far() const { return read_file(running_.err_path()); }

  // Delivers any signal without waiting; tests use it, for example, to send SIGHUP for log
  // rotation.
  void send(int signal_number) { ::kill(running_.pid(), signal_number); }

  // SIGTERM, then the result (killed after a generous bound).
  RunResult stop() {
    // Set before signalling, so the destructor never sends a second SIGTERM after an explicit
    // stop().
    stopped_ = true;
    ::kill(running_.pid(), SIGTERM);
    return running_.wait_for(std::chrono::seconds(30));
  }

 private:
  // Takes `args` by value and appends to its own copy, so the caller's vector stays as it was.
  static std::vector<std::string> with_listen(std::vector<std::string> args) {
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    return args;
  }

  Running running_;
  std::string announced_;
  std::string base_;
  bool stopped_ = false;
};

// Polls `check` until it holds or a generous bound passes.
template <class Check>
bool eventually(Check check, std::chrono::seconds bound = std::chrono::seconds(20)) {
  // `bound` is measured from the first call, and `check` may run many times, so any side effect it
  // has, such as sending a request, repeats on every poll.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last try after the deadline, so a condition that becomes true right at the bound still
  // counts.
  return check();
}

}  // namespace zz_e2e
