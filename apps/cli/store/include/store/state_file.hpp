#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "support/cli_error.hpp"
#include "cli_state.hpp"
#include "support/unique_fd.hpp"

namespace zz::store {

// An exclusive advisory lock on the directory that holds the state file, held
// from before the load until after the save so overlapping runs on one state
// take turns. The directory survives the rename that replaces the file.
class StateLock {
 public:
  // Waits until the lock is held, saying once on standard error that it waits
  // for another run when that takes longer than a second. A directory that does
  // not exist gives an unlocked run (its save then fails with the state I/O
  // error); any other failure to open or lock the directory is a state I/O error.
  [[nodiscard]] static std::expected<StateLock, support::CliError> acquire(const std::string& state_path);
  StateLock(StateLock&&) noexcept = default;
  StateLock& operator=(StateLock&&) = delete;
  StateLock(const StateLock&) = delete;

 private:
  explicit StateLock(support::UniqueFd directory) : directory_(std::move(directory)) {}
  support::UniqueFd directory_;  // closing it releases the lock
};

// Reads the state at `path`; a missing file gives a fresh state. Anything but a
// regular file, and other failures to reach the file, are state I/O errors;
// unreadable content is state corrupt.
[[nodiscard]] std::expected<CliState, support::CliError> load_state(const std::string& path);
// The same, reading the file into `buffer`, whose text is garbage afterwards
// but whose memory can serve the save (see save_state).
[[nodiscard]] std::expected<CliState, support::CliError> load_state(const std::string& path, std::string& buffer);

// load_state of a state that must be there: a file that is missing, or that
// cannot be examined, is the state I/O error rather than a fresh state.
[[nodiscard]] std::expected<CliState, support::CliError> load_existing_state(const std::string& path);
// The same, reading the file into `buffer` as load_state does.
[[nodiscard]] std::expected<CliState, support::CliError> load_existing_state(const std::string& path,
                                                                             std::string& buffer);

// Reads the text of a state file; anything unreadable is state corrupt.
[[nodiscard]] std::expected<CliState, support::CliError> read_state_text(std::string_view text);
// The same, parsing `text` in place: its bytes are garbage afterwards, but its
// memory can serve the render of the next state. `original` gives the
// untouched text again, for the position of a syntax error.
[[nodiscard]] std::expected<CliState, support::CliError> read_state_in_place(
    std::string& text, const std::function<std::expected<std::string, support::CliError>()>& original);

// The pretty JSON text of the state file (no final line break), built in a
// buffer of `expected_bytes` reserved up front (a size hint only).
[[nodiscard]] std::string render_state(const CliState& state, std::size_t expected_bytes = 0);
// The same, written into `buffer`'s memory.
[[nodiscard]] std::string render_state(const CliState& state, std::string buffer, std::size_t expected_bytes);

// Replaces the file at `path` (already resolved) with the state through
// replace_file, mode 0600, after removing temporary files a crashed run left.
// A file that already holds exactly the state's text stays in place and only
// gets mode 0600. Call with the state's lock held. The text is rendered into
// `buffer`'s memory (the one load_state read the file into, say).
[[nodiscard]] std::expected<void, support::CliError> save_state(const CliState& state, const std::string& path,
                                                      std::string buffer = {});

}  // namespace zz::store
