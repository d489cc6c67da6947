#include "support/file_replace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <random>

#include "support/path_resolve.hpp"
#include "support/unique_fd.hpp"

namespace zz::support {

mode_t mode_to_keep(const std::string& path) {
  struct stat existing{};
  if (::stat(path.c_str(), &existing) == 0) return existing.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

namespace {

std::unexpected<std::error_code> os_error(int error) {
  return std::unexpected(std::error_code(error, std::system_category()));
}

// Temporary names are "." + name + ".tmp-" + the writer's process id + "-" +
// 12 random characters. A long name is cut so the whole fits the directory's
// limit on name length; two files whose names share the kept part may then
// share a prefix, which is harmless because a temporary file is only removed
// once the process that wrote it is gone. (Earlier versions wrote the random
// part alone; such names are removed as litter too.)
constexpr std::string_view temporary_marker = ".tmp-";
constexpr std::size_t temporary_suffix_length = 12;
// The most digits a process id has.
constexpr std::size_t process_id_digits = 10;

std::string temporary_prefix(const std::string& path, int dir_fd) {
  const long limit = ::fpathconf(dir_fd, _PC_NAME_MAX);
  const std::size_t name_max = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
  const std::size_t fixed = 1 + temporary_marker.size() + process_id_digits + 1 + temporary_suffix_length;
  const std::size_t keep = name_max > fixed ? name_max - fixed : 0;
  const std::string name = base_name_of(path);
  return "." + name.substr(0, keep) + std::string(temporary_marker);
}

std::string random_suffix() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix = std::to_string(::getpid()) + "-";
  for (std::size_t i = 0; i < temporary_suffix_length; ++i) suffix += alphabet[device() % (sizeof alphabet - 1)];
  return suffix;
}

bool is_random_part(std::string_view text) {
  if (text.size() != temporary_suffix_length) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Whether the temporary file whose name ends in `suffix` (what follows the
// prefix) was left by a writer that no longer runs. A process that exists
// but belongs to someone else still counts as running.
bool is_litter(std::string_view suffix) {
  if (is_random_part(suffix)) return true;
  const auto dash = suffix.find('-');
  if (dash == std::string_view::npos || dash == 0 || !is_random_part(suffix.substr(dash + 1))) return false;
  pid_t writer = 0;
  const auto [end, error] = std::from_chars(suffix.data(), suffix.data() + dash, writer);
  if (error != std::errc() || end != suffix.data() + dash || writer <= 0) return false;
  return ::kill(writer, 0) != 0 && errno == ESRCH;
}

bool write_all(int fd, std::string_view bytes) {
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

// Gives the new file the owner and group of the one it replaces. Only root
// may give a file away, and others may only pick one of their own groups, so
// a refusal keeps whatever part could be set.
int keep_owner(int fd, const struct stat& old) {
  if (old.st_uid == ::geteuid() && old.st_gid == ::getegid()) return 0;
  if (::fchown(fd, old.st_uid, old.st_gid) == 0) return 0;
  if (errno != EPERM) return errno;
  if (old.st_gid == ::getegid() || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) return 0;
  return errno == EPERM ? 0 : errno;
}

}  // namespace

std::expected<void, std::error_code> replace_file(const std::string& path, std::string_view bytes, mode_t mode) {
  remove_stale_temporaries(path);
  UniqueFd dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.is_open()) return os_error(errno);
  const std::string name = base_name_of(path);
  struct stat old{};
  const bool replacing = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!replacing && errno != ENOENT) return os_error(errno);

  const std::string prefix = temporary_prefix(path, dir.get());
  std::string temp;
  int created = -1;
  for (int attempt = 0; attempt < 8 && created < 0; ++attempt) {
    temp = prefix + random_suffix();
    created = ::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (created < 0 && errno != EEXIST) return os_error(errno);
  }
  if (created < 0) return os_error(EEXIST);
  UniqueFd file(created);
  // Until the rename succeeds the temporary file is ours to remove.
  struct RemoveUnlessRenamed {
    int dir;
    const std::string& name;
    bool renamed = false;
    ~RemoveUnlessRenamed() {
      if (!renamed) ::unlinkat(dir, name.c_str(), 0);
    }
  } cleanup{dir.get(), temp};

  if (replacing) {
    if (const int error = keep_owner(file.get(), old); error != 0) return os_error(error);
  }
  // The umask may have narrowed the creation mode; the file gets exactly `mode`.
  if (::fchmod(file.get(), mode) != 0) return os_error(errno);
  if (!write_all(file.get(), bytes)) return os_error(errno);
  if (::fsync(file.get()) != 0) return os_error(errno);
  // The written file's close can still report lost data: checked, as is the
  // directory's below.
  if (const int error = file.close(); error != 0) return os_error(error);
  if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) return os_error(errno);
  cleanup.renamed = true;
  // Some filesystems cannot sync a directory and say so with EINVAL; there is
  // nothing more to make durable on those.
  if (::fsync(dir.get()) != 0 && errno != EINVAL) return os_error(errno);
  if (const int error = dir.close(); error != 0) return os_error(error);
  return {};
}

void remove_stale_temporaries(const std::string& path) {
  UniqueFd fd(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_open()) return;
  const std::string prefix = temporary_prefix(path, fd.get());
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return;
  static_cast<void>(fd.release());  // closedir closes it
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name.starts_with(prefix) && is_litter(entry_name.substr(prefix.size()))) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

}  // namespace zz::support
