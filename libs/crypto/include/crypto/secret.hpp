#pragma once
// Secret bytes in memory (keys, derived keys, decrypted plaintext) that are
// overwritten with zeros as soon as they are dropped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tandrel_crypto {

// Overwrites `bytes` with zeros in a way the compiler cannot optimise away.
void wipe(std::span<std::uint8_t> bytes);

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

}  // namespace tandrel_crypto
