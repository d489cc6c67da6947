#include "support/path_resolve.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "support/unique_fd.hpp"

namespace zz::support {
namespace {

// Where an open descriptor really points, as the kernel reports it.
std::optional<std::string> path_of_descriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// The directory `path` names, every link on the way followed by the kernel
// under its own rules; opening it needs no permission to read it.
std::optional<std::string> resolved_directory(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.is_open()) return std::nullopt;
  return path_of_descriptor(fd.get());
}

// Whether the kernel follows the link at `path`. It refuses links its
// protections forbid (one planted in a shared sticky directory, for example).
// A link whose target does not exist yet passed those checks before the
// lookup of its target failed.
bool kernel_follows(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  return fd.is_open() || errno == ENOENT;
}

// The target text of the link at `path`, or nothing when `path` is not a link.
std::optional<std::string> link_target(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_open()) return std::nullopt;
  std::optional<std::string> target;
  struct stat info{};
  if (::fstat(fd.get(), &info) == 0 && S_ISLNK(info.st_mode)) {
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(fd.get(), "", text.data(), text.size());
    if (n > 0 && static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      target = std::move(text);
    }
  }
  return target;
}

}  // namespace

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

std::string resolve_links(const std::string& path) {
  std::string current = path;
  // Only directories are resolved through a descriptor: a file's descriptor
  // would name a deleted file once another run has replaced it. Same bound on
  // hops as the kernel's own.
  for (int hops = 0; hops < 40; ++hops) {
    const auto directory = resolved_directory(directory_of(current));
    if (!directory) return current;
    const std::string prefix = *directory == "/" ? "/" : *directory + "/";
    const auto target = link_target(current);
    if (!target) return prefix + base_name_of(current);
    // Whether the link may be followed at all is the kernel's call; when it
    // refuses, the load reports its reason.
    if (!kernel_follows(current)) return current;
    current = target->front() == '/' ? *target : prefix + *target;
  }
  return current;
}

}  // namespace zz::support
