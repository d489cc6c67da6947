#include "file_replace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>

namespace zozidaruva {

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

// Closes on every path out; the success path closes explicitly and checks.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // 0 or the error of close(2).
  [[nodiscard]] int close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Temporary names are "." + name + ".tmp-" + 12 random characters. A long
// name is cut so the whole fits the directory's limit on name length; two
// files whose names share the kept part may then share a prefix, which is
// harmless because stale temporaries are only removed under a lock that
// covers the whole directory.
constexpr std::string_view temporary_marker = ".tmp-";
constexpr std::size_t temporary_suffix_length = 12;

std::string temporary_prefix(const std::string& path, int dir_fd) {
  const long limit = ::fpathconf(dir_fd, _PC_NAME_MAX);
  const std::size_t name_max = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
  const std::size_t fixed = 1 + temporary_marker.size() + temporary_suffix_length;
  const std::size_t keep = name_max > fixed ? name_max - fixed : 0;
  const std::string name = base_name_of(path);
  return "." + name.substr(0, keep) + std::string(temporary_marker);
}

std::string random_suffix() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix;
  for (std::size_t i = 0; i < temporary_suffix_length; ++i) suffix += alphabet[device() % (sizeof alphabet - 1)];
  return suffix;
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
  Descriptor dir(::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return os_error(errno);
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
  Descriptor file(created);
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
  const int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  const std::string prefix = temporary_prefix(path, fd);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name.size() == prefix.size() + temporary_suffix_length && entry_name.starts_with(prefix)) {
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

}  // namespace zozidaruva
