/*
 * Serializes each evaluation to one JSON line and queues it under a mutex for a single writer
 * thread that the constructor starts. The thread takes the whole queue at once, writes it with the
 * lock released, and then reopens the path if asked to. append drops and reports a line once
 * max_pending lines are waiting. The destructor sets stopping_ and joins the thread, which returns
 * only after a pass that finds the queue empty, so lines already queued are written first.
 */
#include "evaluation_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cstring>

#include "contracts/json.hpp"

namespace zz::serve {

using support::UniqueFd;

using zz::support::UniqueFd;

std::expected<UniqueFd, ServeError> open_append_only(const std::string& path) {
  // O_APPEND puts every write at the current end of the file, even when another process appends
  // too. O_NOFOLLOW refuses a symbolic link as the last path component, and O_CLOEXEC keeps the
  // descriptor from child processes.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.is_open()) return std::unexpected(ServeError{"evaluation log " + path + ": " + std::strerror(errno)});
  return fd;
}

std::expected<std::unique_ptr<EvaluationLog>, ServeError> EvaluationLog::open(
    std::string path, std::function<void()> dropped, std::function<void(std::string_view)> warn) {
  auto fd = open_append_only(path);
  if (!fd) return std::unexpected(fd.error());
  return std::unique_ptr<EvaluationLog>(
      new EvaluationLog(std::move(path), std::move(*fd), std::move(dropped), std::move(warn)));
}

EvaluationLog::EvaluationLog(std::string path, UniqueFd fd, std::function<void()> dropped,
                             std::function<void(std::string_view)> warn)
    : path_(std::move(path)), fd_(std::move(fd)), dropped_(std::move(dropped)), warn_(std::move(warn)) {
  // The thread starts in the body, after every member it reads has been initialised.
  writer_ = std::thread([this] { run(); });
}

EvaluationLog::~EvaluationLog() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
}

void EvaluationLog::append(const zz::labs::FlagEvaluation& evaluation) {
  namespace json = zz::contracts::json;
  json::Document doc;
  const json::Value value = json::write(evaluation, doc.GetAllocator());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> out(buffer);
  value.Accept(out);
  std::string line(buffer.GetString(), buffer.GetSize());
  line += '\n';
  {
    const std::lock_guard lock(mutex_);
    // With 65,536 lines already waiting, the 65,537th is reported to dropped_ and discarded.
    if (pending_.size() >= max_pending) {
      dropped_();
      return;
    }
    pending_.push_back(std::move(line));
  }
  wake_.notify_one();
}

void EvaluationLog::reopen() {
  {
    const std::lock_guard lock(mutex_);
    reopen_ = true;
  }
  wake_.notify_one();
}

void EvaluationLog::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || reopen_ || !pending_.empty(); });
    std::deque<std::string> batch;
    // Taking the whole queue lets append keep filling a fresh pending_ while this batch is
    // written.
    batch.swap(pending_);
    const bool reopen = std::exchange(reopen_, false);
    const bool stopping = stopping_;
    lock.unlock();

    // Lines queued before the reopen still belong to the old file.
    std::string text;
    for (const std::string& line : batch) text += line;
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd_.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        warn_("evaluation log " + path_ + ": " + std::strerror(n < 0 ? errno : EIO));
        // A line not wholly written is lost like one the queue had no room for.
        std::size_t end = 0;
        for (const std::string& line : batch) {
          end += line.size();
          if (end > done) dropped_();
        }
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (reopen) {
      if (auto fd = open_append_only(path_)) {
        fd_ = std::move(*fd);
      } else {
        warn_(fd.error().text());
      }
    }
    lock.lock();
    // If stop was seen while more lines were queued, the loop runs again to write them before
    // returning.
    if (stopping && pending_.empty()) return;
  }
}

}  // namespace zz::serve
