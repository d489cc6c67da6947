#pragma once
// Reading a whole small file (a ruleset, a trust store, a sealed key, a token,
// a certificate).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace zz::support {

// The most an input file may hold: the policy service's cap on a response body.
inline constexpr std::size_t max_input_file_bytes = 10 * 1024 * 1024;

// Which files a whole-file read accepts.
enum class FileKinds {
  // Whatever the operating system opens and reads; a FIFO is waited on.
  any,
  // Regular files only: opened without waiting (a FIFO with no writer cannot
  // hold the run), then anything but a regular file is refused; a directory is
  // the operating system's "Is a directory".
  regular_only,
};

// How read_text_file reads.
struct TextFileRead {
  FileKinds kinds = FileKinds::any;
  // The most bytes the file may hold; a file that grows past it while it is
  // read is refused too.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// The way every input file is read: a regular file of at most
// max_input_file_bytes (a trust store, a ruleset, a sealed key).
inline constexpr TextFileRead input_file_read{.kinds = FileKinds::regular_only, .max_bytes = max_input_file_bytes};

// Why a file could not be read; it names the file.
class InputFileError {
 public:
  // The operating system refused (the file is missing, a directory, unreadable).
  [[nodiscard]] static InputFileError os(std::string path, std::error_code code) {
    return InputFileError(std::move(path), code);
  }
  // A FIFO, a device or a socket: reading one could block or never end.
  [[nodiscard]] static InputFileError not_regular(std::string path) {
    return InputFileError(std::move(path), NotRegular{});
  }
  // More than `max_bytes`.
  [[nodiscard]] static InputFileError too_large(std::string path, std::size_t max_bytes) {
    return InputFileError(std::move(path), TooLarge{max_bytes});
  }
  // Read, but not UTF-8 text.
  [[nodiscard]] static InputFileError not_utf8(std::string path) { return InputFileError(std::move(path), NotUtf8{}); }

  // "{path}: {os error text}", "{path}: Not a regular file",
  // "{path}: larger than {max_bytes} bytes" or
  // "{path}: the file is not valid UTF-8 text".
  [[nodiscard]] std::string text() const;
  // The operating system's error, when it was one.
  [[nodiscard]] std::optional<std::error_code> os_error() const;

 private:
  struct NotRegular {};
  struct TooLarge {
    std::size_t max_bytes;
  };
  struct NotUtf8 {};
  using Reason = std::variant<std::error_code, NotRegular, TooLarge, NotUtf8>;
  InputFileError(std::string path, Reason reason) : path_(std::move(path)), reason_(reason) {}
  std::string path_;
  Reason reason_;
};

// The whole content of the file at `path`, read to its end (an interrupted
// read is retried) as `how` says. A file that opens but does not read, such as
// a directory, is an error, never an empty text. The buffers it read through
// are wiped (the file may hold a key), and so is a part read before a failure.
[[nodiscard]] std::expected<std::string, InputFileError> read_text_file(const std::string& path,
                                                                        TextFileRead how = {});

// read_text_file with input_file_read.
[[nodiscard]] inline std::expected<std::string, InputFileError> read_input_file(const std::string& path) {
  return read_text_file(path, input_file_read);
}

// read_input_file of a file that must be UTF-8 text (a ruleset, a key, a
// trust store).
[[nodiscard]] std::expected<std::string, InputFileError> read_input_text(const std::string& path);

// What the path "-" names to read_secret_file.
enum class Dash : std::uint8_t {
  StandardInput,  // standard input, read to its end
  FileName,       // a file of that name, like any other path
};

// How read_secret_file reads.
struct SecretFileRead {
  // How a file is read; its max_bytes bounds standard input too.
  TextFileRead file = input_file_read;
  Dash dash = Dash::StandardInput;
};

// The way serve reads its tokens: whatever file the operating system opens
// and reads (a FIFO is waited on), with no bound, "-" being a file name.
inline constexpr SecretFileRead any_secret_file{.file = {}, .dash = Dash::FileName};

// The text of a secret (a passphrase, a token) kept in a file named on the
// command line. By default `path` "-" reads standard input to its end and any
// other path is read as read_input_file reads, at most max_input_file_bytes
// either way; `how` says otherwise. One trailing line break is dropped. Every
// buffer it went through is wiped.
[[nodiscard]] std::expected<std::string, InputFileError> read_secret_file(const std::string& path,
                                                                          SecretFileRead how = {});

// read_text_file of any file, no cap, its failure as the operating system's
// error.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::string& path);

// The same as read_whole_file for an open descriptor (standard input, say),
// read from where it stands to its end; the descriptor stays open.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_descriptor(int fd);

}  // namespace zz::support
