#pragma once
// The evaluation log: each served evaluation as one JSON line in the stored
// FlagEvaluation form, written by a background thread so no response waits on
// the disk. Lines the writer cannot keep up with are dropped and counted.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "labs/evaluation.hpp"
#include "serve/service.hpp"
#include "support/unique_fd.hpp"

namespace zz::serve {

class EvaluationLog {
 public:
  // Lines waiting for the writer beyond this many are dropped.
  static constexpr std::size_t max_pending = 65'536;

  // Opens (creating with mode 0600) `path` for appending and starts the writer;
  // `dropped` is told of each dropped line (one the queue had no room for, or
  // one a failed write lost), `warn` of each failed write.
  [[nodiscard]] static std::expected<std::unique_ptr<EvaluationLog>, ServeError> open(
      std::string path, std::function<void()> dropped, std::function<void(std::string_view)> warn);
  EvaluationLog(const EvaluationLog&) = delete;
  EvaluationLog& operator=(const EvaluationLog&) = delete;
  // Writes what is still queued, then stops the writer.
  ~EvaluationLog();

  // Queues one evaluation; never waits for the disk.
  void append(const zz::labs::FlagEvaluation& evaluation);
  // Makes the writer reopen the file by its path (after log rotation).
  void reopen();

 private:
  EvaluationLog(std::string path, zz::support::UniqueFd fd, std::function<void()> dropped,
                std::function<void(std::string_view)> warn);
  void run();

  std::string path_;
  zz::support::UniqueFd fd_;
  std::function<void()> dropped_;
  std::function<void(std::string_view)> warn_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> pending_;
  bool reopen_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

// Opens `path` for appending, created with mode 0600; failure: "evaluation
// log {path}: {os error text}".
[[nodiscard]] std::expected<zz::support::UniqueFd, ServeError> open_append_only(const std::string& path);

}  // namespace zz::serve
