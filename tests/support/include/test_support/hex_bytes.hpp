#pragma once
// Fixed byte strings written as hex in the tests (seeds, keys, digests).

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zz_test {

// Decodes hex of exactly N bytes; throws on the wrong length.
template <std::size_t N>
std::array<std::uint8_t, N> hex_bytes(std::string_view hex) {
  if (hex.size() != 2 * N) throw std::invalid_argument("hex of wrong length");
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

}  // namespace zz_test
