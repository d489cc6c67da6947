#include "support/output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "contracts/quote.hpp"

namespace zz::support {
namespace {

// A stream can fail without errno naming why (a short write after an earlier
// error); the generic I/O error stands in then.
int last_os_error() { return errno != 0 ? errno : EIO; }

}  // namespace

CliError output_error(int os_error) {
  return CliError::message(std::string("writing standard output: ") + std::strerror(os_error));
}

std::expected<void, CliError> print(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout)) {
    return std::unexpected(output_error(last_os_error()));
  }
  return {};
}

std::expected<void, CliError> flush_output() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return std::unexpected(output_error(last_os_error()));
  return {};
}

std::expected<void, CliError> emit(OutputMode mode, std::string_view text,
                                   const zz::contracts::json::Value& value) {
  std::string line = mode == OutputMode::Json ? zz::contracts::json::write_compact_sorted(value) : std::string(text);
  line += '\n';
  return print(line);
}

std::string shown(std::string_view stored_text) { return zz::contracts::escaped_controls(stored_text); }

}  // namespace zz::support
