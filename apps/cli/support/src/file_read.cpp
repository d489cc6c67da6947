#include "file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace zozidaruva {
namespace {

// Closes on every path out. A read-only descriptor's close cannot lose data;
// its result says nothing about the text already read.
struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

// Reads `fd` to its end: the text, the errno of a failed read, or EFBIG once
// more than `limit` bytes have come.
std::expected<std::string, int> read_to_end(int fd, std::size_t limit) {
  std::string content;
  // A regular file's size is known: one block of that size instead of a
  // string that doubles its way up (copying and touching twice the memory).
  if (struct stat info{}; ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(std::min(static_cast<std::size_t>(info.st_size), limit));
  }
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > limit - content.size()) return std::unexpected(EFBIG);
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace

std::string InputFileError::text(const std::string& path) const {
  struct Visitor {
    std::string operator()(const std::error_code& code) const { return std::strerror(code.value()); }
    std::string operator()(const NotRegular&) const { return "Not a regular file"; }
    std::string operator()(const TooLarge&) const {
      return "larger than " + std::to_string(max_input_file_bytes) + " bytes";
    }
  };
  return path + ": " + std::visit(Visitor{}, reason_);
}

std::expected<std::string, std::error_code> read_whole_descriptor(int fd) {
  auto content = read_to_end(fd, std::numeric_limits<std::size_t>::max());
  if (!content) return std::unexpected(std::error_code(content.error(), std::system_category()));
  return std::move(*content);
}

std::expected<std::string, std::error_code> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  const Closer closer{fd};
  return read_whole_descriptor(fd);
}

std::expected<std::string, InputFileError> read_input_file(const std::string& path) {
  const auto os_error = [](int error) {
    return std::unexpected(InputFileError::os(std::error_code(error, std::system_category())));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  const Closer closer{fd};
  struct stat info{};
  if (::fstat(fd, &info) != 0) return os_error(errno);
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(InputFileError::not_regular());
  if (static_cast<std::uint64_t>(info.st_size) > max_input_file_bytes) {
    return std::unexpected(InputFileError::too_large());
  }
  // A file that grows while it is read is held to the same cap.
  auto content = read_to_end(fd, max_input_file_bytes);
  if (!content && content.error() == EFBIG) return std::unexpected(InputFileError::too_large());
  if (!content) return os_error(content.error());
  return std::move(*content);
}

}  // namespace zozidaruva
