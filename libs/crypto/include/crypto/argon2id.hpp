#pragma once
// Argon2id password hashing (version 0x13), used to stretch passphrases into
// key material.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace zz::crypto {

// Cost parameters of one Argon2id run.
struct Argon2idParams {
  std::uint32_t memory_kib = 0;  // memory cost in KiB
  std::uint32_t iterations = 0;  // time cost (passes)
  std::uint32_t lanes = 0;       // parallelism
};

// Why Argon2 refused to run, for example a salt under its 8-byte minimum.
class Argon2Error {
 public:
  explicit Argon2Error(int code) : code_(code) {}

  // The reason in lower case, e.g. "salt is too short", "password is too
  // long", "memory allocation failed".
  [[nodiscard]] std::string text() const;

  friend bool operator==(const Argon2Error&, const Argon2Error&) = default;

 private:
  int code_;
};

// Argon2id, version 0x13, without secret or associated data, of `password`
// (any length, empty included) and `salt` into `out`, its length being the
// output length. The library's working memory is wiped before it is freed;
// on failure `out` is left zero.
[[nodiscard]] std::expected<void, Argon2Error> argon2id(std::span<const std::uint8_t> password,
                                                        std::span<const std::uint8_t> salt,
                                                        const Argon2idParams& params, std::span<std::uint8_t> out);

}  // namespace zz::crypto
