#pragma once
// BLAKE3 content hashes.

#include <cstdint>
#include <span>
#include <string_view>

#include "contracts/content_hash.hpp"

namespace tandrel_crypto {

// The BLAKE3 hash (32-byte output) of `bytes`, tagged blake3.
[[nodiscard]] tandrel_contracts::ContentHash blake3_hash(std::string_view bytes);
[[nodiscard]] tandrel_contracts::ContentHash blake3_hash(std::span<const std::uint8_t> bytes);
// The BLAKE3 hash of the concatenation of `pieces`, without concatenating them.
[[nodiscard]] tandrel_contracts::ContentHash blake3_hash_joined(std::span<const std::string_view> pieces);

}  // namespace tandrel_crypto
