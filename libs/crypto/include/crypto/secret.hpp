#pragma once
// Secret bytes in memory (keys, derived keys, decrypted plaintext) that are
// overwritten with zeros as soon as they are dropped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zz::crypto {

// Overwrites `bytes` with zeros in a way the compiler cannot optimise away.
void wipe(std::span<std::uint8_t> bytes);

// Overwrites all of `text`'s buffer with zeros, the part past its end up to
// its capacity included, and leaves it empty; the buffer itself is kept.
void wipe(std::string& text);

// Wipes a string that comes to hold a secret (a buffer read into or rendered
// into, which must stay an ordinary string) when the scope ends, on every path
// out.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::string& text) : text_(text) {}
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;
  ~WipedOnExit() { wipe(text_); }

 private:
  std::string& text_;
};

// A fixed-size secret, zero-filled at first and wiped when destroyed. Copies
// cannot be made, so no stray duplicate outlives its use.
template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  ~SecretArray() { wipe(bytes_); }

  [[nodiscard]] std::array<std::uint8_t, N>& bytes() { return bytes_; }
  [[nodiscard]] const std::array<std::uint8_t, N>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// A secret of a size known only at run time, wiped when destroyed. Its size
// is fixed at construction so the buffer never moves and leaves no copy
// behind.
class SecretBytes {
 public:
  // `size` zero bytes.
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(bytes_); }

  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] std::span<std::uint8_t> bytes() { return bytes_; }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Secret text (a passphrase, a bearer token), wiped when destroyed or
// replaced. It can be moved but not copied; a move wipes what the source
// still held, so no copy of the text is left behind.
class SecretText {
 public:
  SecretText() = default;
  // Takes `text` over; whatever `text` still holds afterwards (the characters
  // of a short text stay in the string itself) is wiped.
  explicit SecretText(std::string&& text);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(text_); }

  [[nodiscard]] std::string_view view() const { return text_; }
  // The text with a terminating zero, for interfaces that take one.
  [[nodiscard]] const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace zz::crypto
