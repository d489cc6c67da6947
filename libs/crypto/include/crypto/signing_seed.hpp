#pragma once
// The stored seed of an Ed25519 signing key, kept apart from the key itself so
// a document can hold it without expanding it.

#include <array>
#include <cstdint>

namespace zz::crypto {

// 32 secret bytes from which an Ed25519 key is derived; every copy overwrites
// its bytes with zeros when destroyed.
class SigningSeed {
 public:
  explicit SigningSeed(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
  SigningSeed(const SigningSeed&) = default;
  SigningSeed& operator=(const SigningSeed&) = default;
  ~SigningSeed();

  // 32 bytes from the operating system's secure random source; stops the
  // process if that source cannot be used.
  [[nodiscard]] static SigningSeed generate();
  [[nodiscard]] const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_;
};

}  // namespace zz::crypto
