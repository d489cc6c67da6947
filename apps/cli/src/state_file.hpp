#pragma once

#include <expected>
#include <string>

#include "cli_error.hpp"
#include "cli_state.hpp"

namespace zozidaruva {

// An exclusive advisory lock on the directory that holds the state file, held
// from before the load until after the save so overlapping runs on one state
// take turns. The directory survives the rename that replaces the file.
class StateLock {
 public:
  // Blocks until the lock is held. When the directory cannot be opened the run
  // goes on unlocked (its save will then fail with the state I/O error).
  [[nodiscard]] static StateLock acquire(const std::string& state_path);
  StateLock(StateLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  StateLock& operator=(StateLock&&) = delete;
  StateLock(const StateLock&) = delete;
  ~StateLock();

 private:
  explicit StateLock(int fd) : fd_(fd) {}
  int fd_;
};

// The file a state path names: symbolic links followed (also one whose target
// does not exist yet), so the lock, the read and the replacing rename all work
// in the directory that really holds the state and the link stays a link.
[[nodiscard]] std::string resolve_state_path(const std::string& path);

// Reads the state at `path`; a missing file gives a fresh state. Other failures
// to reach the file are state I/O errors, unreadable content is state corrupt.
[[nodiscard]] std::expected<CliState, CliError> load_state(const std::string& path);

// The pretty JSON text of the state file (no final line break).
[[nodiscard]] std::string render_state(const CliState& state);

// Replaces the file at `path` (already resolved) atomically with the state: a
// 0600 temporary file in the same directory, flushed and synced, renamed over
// the path, directory synced. Temporary files a crashed run left are removed.
[[nodiscard]] std::expected<void, CliError> save_state(const CliState& state, const std::string& path);

}  // namespace zozidaruva
