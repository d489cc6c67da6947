#include "state_file.hpp"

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

std::string temporary_name(const std::string& path) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += alphabet[device() % (sizeof alphabet - 1)];
  const std::string dir = directory_of(path);
  const std::string prefix = path.find('/') == std::string::npos ? "" : dir + "/";
  return prefix + "." + base_name_of(path) + ".tmp-" + suffix;
}

}  // namespace

StateLock StateLock::acquire(const std::string& state_path) {
  const int fd = ::open(directory_of(state_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return StateLock(-1);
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

// A state path that is a symbolic link keeps pointing at its file: the new
// content replaces the link's target, not the link.
std::string write_target(const std::string& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string target(resolved);
  std::free(resolved);
  return target;
}

std::expected<void, CliError> save_state(const CliState& state, const std::string& state_path) {
  const std::string bytes = render_state(state);
  const std::string path = write_target(state_path);
  const std::string temp = temporary_name(path);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(CliError::state_io(os_error_text(errno)));
  auto fail = [&](int error) -> std::expected<void, CliError> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(CliError::state_io(os_error_text(error)));
  };
  // The umask may have narrowed the creation mode; the file is always 0600.
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  if (!write_all(fd, bytes)) return fail(errno);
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
  const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace zozidaruva
