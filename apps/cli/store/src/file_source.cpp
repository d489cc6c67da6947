/*
 * Serves a state file to a long-lived reader. The first load must find an existing file whose
 * chain verifies; an inotify watch on the file's directory then signals renames into it and
 * finished writes. Each poll drains the watch and reloads only when an event named the file or the
 * queue overflowed. A failed reload becomes a refusal labelled "state", and there is no interval:
 * the reader waits on the descriptor.
 */
#include "store/file_source.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "crypto/secret.hpp"
#include "store/chain_check.hpp"
#include "store/state_file.hpp"
#include "support/path_resolve.hpp"
#include "support/unique_fd.hpp"

namespace zz::store {

using support::UniqueFd;
using support::base_name_of;
using support::directory_of;
using support::resolve_links;
namespace {

std::string os_failure(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

class FileSource final : public StateSource {
 public:
  explicit FileSource(std::string path) : path_(std::move(path)), name_(base_name_of(path_)) {}

  std::expected<ServedState, std::string> start(zz::labs::Timestamp) override {
    auto first = load();
    if (!first) return first;
    // The watch is created only after the first load succeeded, so a failed load opens no
    // descriptor.
    watch_ = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!watch_.is_open()) return std::unexpected(os_failure("inotify"));
    const std::string directory = directory_of(path_);
    // The directory is watched, not the file: a replacement by rename puts a new inode at the
    // path, and a watch on the old inode would not see it.
    if (::inotify_add_watch(watch_.get(), directory.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      return std::unexpected(os_failure("watching " + directory));
    }
    return first;
  }

  PollOutcome poll(zz::labs::Timestamp) override {
    if (!replaced()) return NothingNew{};
    auto loaded = load();
    if (!loaded) return PollRefusal{"state", std::move(loaded).error()};
    return std::move(*loaded);
  }

  int descriptor() const override { return watch_.get(); }
  std::optional<std::chrono::milliseconds> interval() const override { return std::nullopt; }
  SourceKind kind() const override { return SourceKind::State; }
  const std::string& location() const override { return path_; }
  std::optional<std::string> state_file() const override { return path_; }

 private:
  // The service never starts from an empty state: the file must exist.
  std::expected<ServedState, std::string> load() {
    std::string buffer;
    const zz::crypto::WipedOnExit wiped{buffer};
    return check_.served(load_existing_state(path_, buffer));
  }

  // Drains the watch; whether any event named the state file.
  bool replaced() {
    bool named = false;
    alignas(inotify_event) std::array<char, 16 * 1024> buffer{};
    for (;;) {
      const ssize_t n = ::read(watch_.get(), buffer.data(), buffer.size());
      // The descriptor is non-blocking, so an empty queue ends the drain with a failed read
      // instead of waiting.
      if (n <= 0) return named;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (event->len > 0 && name_ == event->name) named = true;
        // An overflowed queue may have lost the event for the file, so it counts as naming it.
        if ((event->mask & IN_Q_OVERFLOW) != 0) named = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::string path_;
  std::string name_;
  UniqueFd watch_;
  ServedStateCheck check_;
};

}  // namespace

std::unique_ptr<StateSource> file_state_source(const std::string& path) {
  // Links are resolved once here, so the watched directory and the compared name belong to the
  // real file.
  return std::make_unique<FileSource>(resolve_links(path));
}

}  // namespace zz::store
