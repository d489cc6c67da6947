#pragma once
// Random bytes for salts, nonces and keys.

#include <cstdint>
#include <span>

namespace zz::crypto {

// Fills `out` from the operating system's cryptographically secure random
// source.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace zz::crypto
