/*
 * Reads a whole file into a string in 4 KiB chunks and retries reads that a signal interrupts. On
 * a read error it wipes the partial text before returning the error, and on success it wipes the
 * chunk buffer before closing.
 */
#include "file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "crypto/secret.hpp"

namespace vellari_serve {

std::expected<std::string, ServeError> read_file_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ServeError{path + ": " + std::strerror(errno)});
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      // The partial text may already hold secret bytes, so it is wiped before the error is
      // returned.
      tandrel_crypto::wipe(text);
      return std::unexpected(ServeError{path + ": " + std::strerror(error)});
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  // The chunk may have held key material.
  tandrel_crypto::wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(chunk), sizeof chunk));
  ::close(fd);
  return text;
}

}  // namespace vellari_serve
