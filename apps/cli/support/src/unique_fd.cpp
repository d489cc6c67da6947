/*
 * Owns one descriptor, which is -1 when empty; reset and the destructor close it and ignore any
 * failure, while close returns 0 or close's errno for callers that must check it.
 */
#include "support/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zz::support {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

int UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  return ::close(release()) == 0 ? 0 : errno;
}

int UniqueFd::release() noexcept { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd < 0 ? -1 : fd;
}

}  // namespace zz::support
