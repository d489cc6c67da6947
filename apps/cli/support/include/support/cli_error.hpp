#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zz::support {

// An error value that words itself: every error type of the libraries and the
// adapters has text().
template <class E>
concept TextError = requires(const E& error) {
  { error.text() } -> std::convertible_to<std::string>;
};

// Everything a run can end with; text() is what follows "error: ".
class CliError {
 public:
  // Any error that words itself, shown as its own text, behind `prefix` when
  // one is given.
  template <TextError E>
  [[nodiscard]] static CliError from(const E& error, std::string_view prefix = {}) {
    return message(std::string(prefix) + std::string(error.text()));
  }
  // A ready-made text built by a command (option syntax, policy and trust failures).
  [[nodiscard]] static CliError message(std::string text) { return CliError(std::move(text)); }
  // "not found"
  [[nodiscard]] static CliError not_found();
  // "reading/writing state file: {os error text}"
  [[nodiscard]] static CliError state_io(std::string_view os_text);
  // "state file is corrupt or from an incompatible version: {reader's text}"
  [[nodiscard]] static CliError state_corrupt(std::string_view reader_text);
  // "state database: {the server's or the client library's message}"
  [[nodiscard]] static CliError state_database(std::string_view message);

  // The exact text printed after "error: ".
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  explicit CliError(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The result of an operation whose error words itself, with that error as a
// CliError showing its text behind `prefix`: one line at a call site,
//   const auto key = ZZ_TRY(as_cli(VerifyingKey::from_bytes(bytes), "--public-key: "));
template <class T, TextError E>
[[nodiscard]] std::expected<T, CliError> as_cli(std::expected<T, E>&& result, std::string_view prefix = {}) {
  if (!result) return std::unexpected(CliError::from(result.error(), prefix));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace zz::support
