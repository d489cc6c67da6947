#include "file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "unique_fd.hpp"

namespace zozidaruva {
namespace {

// Reads `fd` to its end: the text, the errno of a failed read, or EFBIG once
// more than `limit` bytes have come.
std::expected<std::string, int> read_to_end(int fd, std::size_t limit) {
  std::string content;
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

std::expected<std::string, std::error_code> read_whole_file(const std::string& path) {
  // Only read from: its close cannot lose data.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) return std::unexpected(std::error_code(errno, std::system_category()));
  auto content = read_to_end(fd.get(), std::numeric_limits<std::size_t>::max());
  if (!content) return std::unexpected(std::error_code(content.error(), std::system_category()));
  return std::move(*content);
}

std::expected<std::string, InputFileError> read_input_file(const std::string& path) {
  const auto os_error = [](int error) {
    return std::unexpected(InputFileError::os(std::error_code(error, std::system_category())));
  };
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) return os_error(errno);
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(InputFileError::not_regular());
  if (static_cast<std::uint64_t>(info.st_size) > max_input_file_bytes) {
    return std::unexpected(InputFileError::too_large());
  }
  // A file that grows while it is read is held to the same cap.
  auto content = read_to_end(fd.get(), max_input_file_bytes);
  if (!content && content.error() == EFBIG) return std::unexpected(InputFileError::too_large());
  if (!content) return os_error(content.error());
  return std::move(*content);
}

}  // namespace zozidaruva
