#pragma once
// Content hashes written as "algorithm:hex" (blake3 or sha256, 32-byte digests).

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "contracts/core_error.hpp"
#include "contracts/hex.hpp"
#include "contracts/json.hpp"

namespace zz::contracts {

enum class HashAlgorithm : std::uint8_t { Blake3, Sha256 };

// "blake3" or "sha256".
[[nodiscard]] std::string_view hash_algorithm_name(HashAlgorithm algorithm);

struct ContentHash {
  HashAlgorithm algorithm = HashAlgorithm::Blake3;
  std::array<std::uint8_t, 32> digest{};

  // Parses "algorithm:hex": a missing colon, a digest that is not 64 hex digits
  // or not ASCII are validation errors, an unknown algorithm name the
  // unknown-algorithm error.
  [[nodiscard]] static std::expected<ContentHash, CoreError> from_str(std::string_view text);
  // The algorithm name, ":", and 64 lower-case hex digits.
  [[nodiscard]] std::string to_string() const;
  // The 64 lower-case hex digits of the digest alone.
  [[nodiscard]] std::string to_hex() const;

  friend bool operator==(const ContentHash&, const ContentHash&) = default;
};

}  // namespace zz::contracts

namespace zz::contracts::json {

template <>
struct Codec<ContentHash> {
  static Read<ContentHash> read(const Value& v);
  static Value write(const ContentHash& h, Allocator& alloc);
  static void emit(const ContentHash& h, Emitter& out) { out.string(h.to_string()); }
};

}  // namespace zz::contracts::json
