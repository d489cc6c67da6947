#include "store/state_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "contracts/json.hpp"
#include "crypto/secret.hpp"
#include "store/lock_wait.hpp"
#include "support/file_replace.hpp"
#include "support/path_resolve.hpp"
#include "support/unique_fd.hpp"

namespace zz::store {

using support::CliError;
using support::UniqueFd;
using support::directory_of;
using support::remove_stale_temporaries;
using support::replace_file;
namespace {

namespace json = zz::contracts::json;

std::string os_error_text(int error) { return std::strerror(error); }

// Room for the text of a state read from a file of `file_bytes`: the state
// usually comes out about as long as the file it was read from, and a little
// room on top spares a reallocation (and its copy) after a change. The read
// buffer gets the same room, so the save can render into it.
std::size_t text_capacity(std::size_t file_bytes) { return file_bytes + file_bytes / 64 + 4096; }

std::expected<void, CliError> read_regular_file(int fd, std::string& content) {
  content.clear();
  struct stat info{};
  if (::fstat(fd, &info) != 0) return std::unexpected(CliError::state_io(os_error_text(errno)));
  if (S_ISDIR(info.st_mode)) return std::unexpected(CliError::state_io(os_error_text(EISDIR)));
  // A FIFO, a device or a socket could block the run, or never end.
  if (!S_ISREG(info.st_mode)) return std::unexpected(CliError::state_io("Not a regular file"));
  // Read straight into the string: the text holds the signing seed, and no
  // other copy of it is left behind (a string outgrown is wiped first).
  content.resize(text_capacity(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0))));
  std::size_t length = 0;
  for (;;) {
    if (length == content.size()) {
      std::string larger(2 * content.size(), '\0');
      std::memcpy(larger.data(), content.data(), length);
      zz::crypto::wipe(content);
      content.swap(larger);
    }
    const ssize_t n = ::read(fd, content.data() + length, content.size() - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(CliError::state_io(os_error_text(errno)));
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  content.resize(length);
  return {};
}

// Zeroes the signing seed's numbers in a parsed state, which would otherwise
// go back to the allocator as they are.
void forget_seed(json::Value& root) {
  if (!root.IsObject()) return;
  for (auto& member : root.GetObject()) {
    if (std::string_view(member.name.GetString(), member.name.GetStringLength()) != "signing_key_seed") continue;
    if (!member.value.IsArray()) continue;
    for (json::Value& element : member.value.GetArray()) element.SetUint(0);
  }
}

// Reads a state from `text`, parsed in place. A syntax error's position is
// taken from `original` (the untouched bytes), since parsing rewrote `text`.
template <class Original>
std::expected<CliState, CliError> read_in_place(std::string& text, Original original) {
  auto document = json::parse_in_place(text);
  if (!document) {
    std::expected<std::string, CliError> untouched = original();
    if (!untouched) return std::unexpected(untouched.error());
    const zz::crypto::WipedOnExit wiped{*untouched};
    auto exact = json::parse(*untouched);
    if (exact) forget_seed(*exact);
    return std::unexpected(CliError::state_corrupt(exact ? document.error().message : exact.error().message));
  }
  auto state = json::read<CliState>(*document);
  forget_seed(*document);
  if (!state) return std::unexpected(CliError::state_corrupt(state.error().message));
  return std::move(*state);
}

// Whether the regular file at `path` already holds exactly `bytes` with mode
// 0600, the mode set here when only it differs. Compared in chunks against
// the file itself (under the caller's lock), so no second copy of the state is
// held. Anything unexpected answers false and the caller replaces the file as
// usual.
bool already_saved(const std::string& path, std::string_view bytes) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) return false;
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uint64_t>(info.st_size) != bytes.size()) return false;
  // The chunks compared hold the state's seed.
  zz::crypto::SecretArray<1 << 16> chunk;
  auto& buffer = chunk.bytes();
  std::size_t offset = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    const auto count = static_cast<std::size_t>(n);
    if (count > bytes.size() - offset || std::memcmp(buffer.data(), bytes.data() + offset, count) != 0) return false;
    offset += count;
  }
  if (offset != bytes.size()) return false;
  return (info.st_mode & 07777) == 0600 || ::fchmod(fd.get(), 0600) == 0;
}

}  // namespace

std::expected<StateLock, CliError> StateLock::acquire(const std::string& state_path) {
  UniqueFd fd(::open(directory_of(state_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_open()) {
    if (errno == ENOENT) return StateLock(UniqueFd());
    return std::unexpected(CliError::state_io(os_error_text(errno)));
  }
  const int directory = fd.get();
  StateLock lock(std::move(fd));
  auto taken = take_lock_saying_when_waiting(
      [directory]() -> std::expected<bool, CliError> {
        for (;;) {
          if (::flock(directory, LOCK_EX | LOCK_NB) == 0) return true;
          if (errno == EWOULDBLOCK) return false;
          if (errno != EINTR) return std::unexpected(CliError::state_io(os_error_text(errno)));
        }
      },
      [directory]() -> std::expected<void, CliError> {
        while (::flock(directory, LOCK_EX) != 0) {
          if (errno != EINTR) return std::unexpected(CliError::state_io(os_error_text(errno)));
        }
        return {};
      });
  if (!taken) return std::unexpected(taken.error());
  return lock;
}

std::expected<CliState, CliError> load_state(const std::string& path) {
  std::string buffer;
  const zz::crypto::WipedOnExit wiped{buffer};
  return load_state(path, buffer);
}

std::expected<CliState, CliError> load_state(const std::string& path, std::string& buffer) {
  // Non-blocking, so that opening a FIFO returns at once and the type check
  // below can refuse it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) {
    // Only a file that is not there starts afresh; anything else must never
    // replace an existing state with an empty one.
    if (errno == ENOENT) return CliState::fresh();
    return std::unexpected(CliError::state_io(os_error_text(errno)));
  }
  auto content = read_regular_file(fd.get(), buffer);
  fd.reset();
  if (!content) return std::unexpected(content.error());
  // Only a syntax error reads the file again, under the lock the caller holds.
  return read_in_place(buffer, [&path]() -> std::expected<std::string, CliError> {
    const UniqueFd again(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!again.is_open()) return std::unexpected(CliError::state_io(os_error_text(errno)));
    std::string text;
    auto read = read_regular_file(again.get(), text);
    if (!read) {
      zz::crypto::wipe(text);
      return std::unexpected(read.error());
    }
    return text;
  });
}

std::expected<CliState, CliError> load_existing_state(const std::string& path) {
  std::string buffer;
  const zz::crypto::WipedOnExit wiped{buffer};
  return load_existing_state(path, buffer);
}

std::expected<CliState, CliError> load_existing_state(const std::string& path, std::string& buffer) {
  if (struct stat info{}; ::stat(path.c_str(), &info) != 0) {
    return std::unexpected(CliError::state_io(os_error_text(errno)));
  }
  return load_state(path, buffer);
}

std::expected<CliState, CliError> read_state_text(std::string_view text) {
  std::string copy(text);
  const zz::crypto::WipedOnExit wiped{copy};
  return read_in_place(copy, [text]() -> std::expected<std::string, CliError> { return std::string(text); });
}

std::expected<CliState, CliError> read_state_in_place(
    std::string& text, const std::function<std::expected<std::string, CliError>()>& original) {
  return read_in_place(text, original);
}

std::string render_state(const CliState& state, std::size_t expected_bytes) {
  return render_state(state, std::string(), expected_bytes);
}

std::string render_state(const CliState& state, std::string buffer, std::size_t expected_bytes) {
  // The text holds the signing seed from its first lines on: a block it
  // outgrows is wiped before it is freed.
  json::PrettyTextEmitter text(std::move(buffer), expected_bytes, [](std::string& left) { zz::crypto::wipe(left); });
  json::emit(state, text);
  return text.take();
}

std::expected<void, CliError> save_state(const CliState& state, const std::string& path, std::string buffer) {
  std::size_t expected_bytes = 0;
  if (struct stat info{}; ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    expected_bytes = text_capacity(static_cast<std::size_t>(info.st_size));
  }
  std::string bytes = render_state(state, std::move(buffer), expected_bytes);
  const zz::crypto::WipedOnExit wiped{bytes};
  remove_stale_temporaries(path);
  // A run that changed nothing leaves the file (and its inode) in place: the
  // same bytes were made durable by the run that wrote them.
  if (already_saved(path, bytes)) return {};
  if (auto replaced = replace_file(path, bytes, 0600); !replaced) {
    return std::unexpected(CliError::state_io(replaced.error().message()));
  }
  return {};
}

}  // namespace zz::store
