#pragma once
// Reading a whole small file (a ruleset, a trust store, a sealed key, a token).

#include <cstddef>
#include <expected>
#include <string>
#include <system_error>
#include <variant>

namespace zozidaruva {

// The most an input file may hold: the policy service's cap on a response body.
inline constexpr std::size_t max_input_file_bytes = 10 * 1024 * 1024;

// Why an input file could not be read.
class InputFileError {
 public:
  // The operating system refused (the file is missing, a directory, unreadable).
  static InputFileError os(std::error_code code) { return InputFileError(code); }
  // A FIFO, a device or a socket: reading one could block or never end.
  static InputFileError not_regular() { return InputFileError(NotRegular{}); }
  // More than max_input_file_bytes.
  static InputFileError too_large() { return InputFileError(TooLarge{}); }

  // "{path}: {os error text}", "{path}: Not a regular file" or
  // "{path}: larger than 10485760 bytes".
  [[nodiscard]] std::string text(const std::string& path) const;

 private:
  struct NotRegular {};
  struct TooLarge {};
  using Reason = std::variant<std::error_code, NotRegular, TooLarge>;
  explicit InputFileError(Reason reason) : reason_(reason) {}
  Reason reason_;
};

// The whole content of the file at `path`, read to its end (an interrupted
// read is retried). A file that opens but does not read, such as a directory,
// is an error, never an empty text. Failures are the operating system's error;
// callers word them with their own path or option.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::string& path);

// The same for an input that must be a regular file of at most
// max_input_file_bytes (a trust store, a ruleset, a sealed key): the file is
// opened without waiting (a FIFO with no writer cannot hold the run), and
// anything but a regular file is refused; a directory is the operating
// system's "Is a directory".
[[nodiscard]] std::expected<std::string, InputFileError> read_input_file(const std::string& path);

// The same as read_whole_file for an open descriptor (standard input, say),
// read from where it stands to its end; the descriptor stays open.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_descriptor(int fd);

}  // namespace zozidaruva
