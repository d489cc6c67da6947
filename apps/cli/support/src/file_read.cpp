#include "support/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "contracts/utf8.hpp"
#include "crypto/secret.hpp"
#include "support/unique_fd.hpp"

namespace zz::support {
namespace {

// Reads `fd` to its end into `content`: 0, the errno of a failed read, or
// EFBIG once more than `limit` bytes have come. The chunk read through is
// wiped, and so is `content` after a failure.
int read_to_end(int fd, std::size_t limit, std::string& content) {
  // A regular file's size is known: one block of that size instead of a
  // string that doubles its way up (copying and touching twice the memory).
  if (struct stat info{}; ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(std::min(static_cast<std::size_t>(info.st_size), limit));
  }
  zz::crypto::SecretArray<1 << 14> chunk;
  auto& buffer = chunk.bytes();
  const auto fail = [&content](int error) {
    zz::crypto::wipe(content);
    return error;
  };
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) return 0;
    if (static_cast<std::size_t>(n) > limit - content.size()) return fail(EFBIG);
    if (content.capacity() - content.size() < static_cast<std::size_t>(n)) {
      // Grown by hand, so the block left behind is wiped rather than freed as it is.
      std::string grown;
      grown.reserve(std::max(content.capacity() * 2, content.size() + static_cast<std::size_t>(n)));
      grown.append(content);
      zz::crypto::wipe(content);
      content.swap(grown);
    }
    content.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string InputFileError::text() const {
  struct Visitor {
    std::string operator()(const std::error_code& code) const { return std::strerror(code.value()); }
    std::string operator()(const NotRegular&) const { return "Not a regular file"; }
    std::string operator()(const TooLarge& large) const {
      return "larger than " + std::to_string(large.max_bytes) + " bytes";
    }
    std::string operator()(const NotUtf8&) const { return "the file is not valid UTF-8 text"; }
  };
  return path_ + ": " + std::visit(Visitor{}, reason_);
}

std::optional<std::error_code> InputFileError::os_error() const {
  if (const auto* code = std::get_if<std::error_code>(&reason_)) return *code;
  return std::nullopt;
}

std::expected<std::string, InputFileError> read_text_file(const std::string& path, TextFileRead how) {
  const auto os_error = [&path](int error) {
    return std::unexpected(InputFileError::os(path, std::error_code(error, std::system_category())));
  };
  const int wait = how.kinds == FileKinds::regular_only ? O_NONBLOCK : 0;
  // Only read from: its close cannot lose data.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | wait | O_CLOEXEC));
  if (!fd.is_open()) return os_error(errno);
  if (how.kinds == FileKinds::regular_only) {
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return os_error(errno);
    if (S_ISDIR(info.st_mode)) return os_error(EISDIR);
    if (!S_ISREG(info.st_mode)) return std::unexpected(InputFileError::not_regular(path));
    if (static_cast<std::uint64_t>(info.st_size) > how.max_bytes) {
      return std::unexpected(InputFileError::too_large(path, how.max_bytes));
    }
  }
  std::string content;
  if (const int error = read_to_end(fd.get(), how.max_bytes, content); error != 0) {
    if (error == EFBIG) return std::unexpected(InputFileError::too_large(path, how.max_bytes));
    return os_error(error);
  }
  return content;
}

std::expected<std::string, InputFileError> read_input_text(const std::string& path) {
  auto content = read_input_file(path);
  if (content && !zz::contracts::is_valid_utf8(*content)) return std::unexpected(InputFileError::not_utf8(path));
  return content;
}

std::expected<std::string, InputFileError> read_secret_file(const std::string& path, SecretFileRead how) {
  std::string content;
  if (path == "-" && how.dash == Dash::StandardInput) {
    if (const int error = read_to_end(STDIN_FILENO, how.file.max_bytes, content); error != 0) {
      if (error == EFBIG) return std::unexpected(InputFileError::too_large(path, how.file.max_bytes));
      return std::unexpected(InputFileError::os(path, std::error_code(error, std::system_category())));
    }
  } else {
    auto read = read_text_file(path, how.file);
    if (!read) return std::unexpected(read.error());
    content = std::move(*read);
  }
  if (content.ends_with('\n')) content.pop_back();
  return content;
}

std::expected<std::string, std::error_code> read_whole_file(const std::string& path) {
  auto content = read_text_file(path);
  // Any file, no cap: only the operating system refuses.
  if (!content) return std::unexpected(*content.error().os_error());
  return std::move(*content);
}

std::expected<std::string, std::error_code> read_whole_descriptor(int fd) {
  std::string content;
  if (const int error = read_to_end(fd, std::numeric_limits<std::size_t>::max(), content); error != 0) {
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  return content;
}

}  // namespace zz::support
