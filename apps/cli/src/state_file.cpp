/*
 * Keeps the CLI's durable state in one JSON file. A run resolves the path through symbolic links,
 * holds an exclusive flock on the containing directory, then loads the state (a missing file gives
 * a fresh one). After success it saves by writing a 0600 temporary file in the same directory,
 * syncing it and renaming it over the path. The lock is what lets the save delete temporaries that
 * crashed runs left behind.
 */
#include "state_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "contracts/json.hpp"

namespace zozidaruva {
namespace {

namespace json = tandrel_contracts::json;

std::string os_error_text(int error) { return std::strerror(error); }

// Examples: "vellari.state.json" gives ".", "/s.json" gives "/", "a/b/s.json" gives "a/b".
std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads in 64 KiB chunks until read returns 0; the fstat size is only a reserve hint, so a file
// that grows mid-read is still read whole. Interrupted reads are retried.
std::expected<std::string, CliError> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(CliError::state_io(os_error_text(errno)));
  std::string content;
  struct stat info{};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(CliError::state_io(os_error_text(error)));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Loops because write may accept fewer bytes than asked; on false, errno still holds the failing
// write's error, which save_state passes on.
bool write_all(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Temporary names are "." + base name + ".tmp-" + 12 characters; remove_stale_temporaries matches
// exactly this shape, so both must change together.
constexpr std::string_view temporary_marker = ".tmp-";
constexpr std::size_t temporary_suffix_length = 12;

// Example: "data/vellari.state.json" gives "data/.vellari.state.json.tmp-" plus 12 random
// lowercase letters or digits, in the same directory as the state.
std::string temporary_name(const std::string& path) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix;
  for (std::size_t i = 0; i < temporary_suffix_length; ++i) suffix += alphabet[device() % (sizeof alphabet - 1)];
  const std::string dir = directory_of(path);
  const std::string prefix = path.find('/') == std::string::npos ? "" : dir + "/";
  return prefix + "." + base_name_of(path) + std::string(temporary_marker) + suffix;
}

// A run that died between creating its temporary file and renaming it leaves
// the file behind; under the lock no other run can still be writing one.
void remove_stale_temporaries(const std::string& path) {
  const std::string prefix = "." + base_name_of(path) + std::string(temporary_marker);
  DIR* dir = ::opendir(directory_of(path).c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    // Only names exactly 12 bytes longer than the prefix and starting with it are deleted; the
    // suffix characters are not checked.
    if (name.size() == prefix.size() + temporary_suffix_length && name.starts_with(prefix)) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

std::string resolve_state_path(const std::string& path) {
  std::string current = path;
  // The same bound on link hops as the kernel's own path walk.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info{};
    // Stops at the first path that is not a link, including one lstat cannot reach, so a link to a
    // not yet existing file resolves to its target.
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    // One byte more than the link's size, so a result filling the buffer means truncation and ends
    // the walk; a reported size of 0 gets 4096 bytes.
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return current;
    target.resize(static_cast<std::size_t>(n));
    // Absolute targets, and any target of a path without a slash, replace the path; other relative
    // targets join the link's directory, e.g. "a/s.json" pointing to "../b/s.json" gives
    // "a/../b/s.json".
    if (target.empty() || target.front() == '/' || current.find('/') == std::string::npos) {
      current = target;
    } else {
      current = directory_of(current) + "/" + target;
    }
  }
  return current;
}

StateLock StateLock::acquire(const std::string& state_path) {
  const int fd = ::open(directory_of(state_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return StateLock(-1);
  // A signal interrupting the blocking wait restarts it rather than failing the run.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return StateLock(-1);
    }
  }
  return StateLock(fd);
}

StateLock::~StateLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::expected<CliState, CliError> load_state(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) {
    // Only a file that is not there starts afresh; anything else must never
    // replace an existing state with an empty one.
    if (errno == ENOENT) return CliState::fresh();
    return std::unexpected(CliError::state_io(os_error_text(errno)));
  }
  auto content = ZZ_TRY(read_whole_file(path));
  auto document = json::parse(content);
  // Syntax errors and shape errors both become state corrupt, carrying the parser's or reader's
  // message.
  if (!document) return std::unexpected(CliError::state_corrupt(document.error().message));
  auto state = json::read<CliState>(*document);
  if (!state) return std::unexpected(CliError::state_corrupt(state.error().message));
  return std::move(*state);
}

std::string render_state(const CliState& state) {
  json::Document scratch;
  const json::Value value = json::write(state, scratch.GetAllocator());
  return json::write_pretty(value);
}

std::expected<void, CliError> save_state(const CliState& state, const std::string& path) {
  const std::string bytes = render_state(state);
  remove_stale_temporaries(path);
  const std::string temp = temporary_name(path);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(CliError::state_io(os_error_text(errno)));
  // fail(errno) reads errno as its argument, before close or unlink can change it; removing the
  // temporary leaves only the previous file.
  auto fail = [&](int error) -> std::expected<void, CliError> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(CliError::state_io(os_error_text(error)));
  };
  // The umask may have narrowed the creation mode; the file is always 0600.
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  if (!write_all(fd, bytes)) return fail(errno);
  // The content is on disk before the rename, so after a crash the path names either the old file
  // or the complete new one.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(CliError::state_io(os_error_text(error)));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(CliError::state_io(os_error_text(error)));
  }
  // Syncing the directory makes the rename durable; if it cannot be opened or synced the save
  // still counts as done.
  const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace zozidaruva
