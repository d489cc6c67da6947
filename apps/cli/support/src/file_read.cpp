#include "file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zozidaruva {

std::expected<std::string, std::error_code> read_whole_descriptor(int fd) {
  std::string content;
  // A regular file's size is known: one block of that size instead of a
  // string that doubles its way up (copying and touching twice the memory).
  if (struct stat info{}; ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<std::string, std::error_code> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  auto content = read_whole_descriptor(fd);
  // A read-only descriptor's close cannot lose data; its result says nothing
  // about the text already read.
  ::close(fd);
  return content;
}

}  // namespace zozidaruva
