#pragma once
// BLAKE3 content hashes.

#include <cstdint>
#include <span>
#include <string_view>

#include "contracts/content_hash.hpp"

namespace zz::crypto {

// The BLAKE3 hash (32-byte output) of `bytes`, tagged blake3.
[[nodiscard]] zz::contracts::ContentHash blake3_hash(std::string_view bytes);
[[nodiscard]] zz::contracts::ContentHash blake3_hash(std::span<const std::uint8_t> bytes);

}  // namespace zz::crypto
