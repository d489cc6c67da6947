#pragma once
// Hexadecimal text of byte strings (digests, keys, signatures).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zz::contracts {

// Lower-case hex of arbitrary bytes, two digits per byte in order.
[[nodiscard]] std::string to_hex(const std::uint8_t* data, std::size_t size);

// The value of one hex digit in either case, or -1.
[[nodiscard]] int hex_digit_value(char c);

// Why a run of hex digit pairs did not decode: a pair that starts or ends
// inside a multi-byte character, or a pair that is not two hex digits (then
// `pair` is that pair's text).
struct HexFault {
  enum class Kind { NotAscii, InvalidHex } kind;
  std::string_view pair;
};

// Decodes `text` (exactly 2 * out.size() bytes) pair by pair into `out`; the
// first bad pair decides. Nothing but two hex digits passes for a byte.
[[nodiscard]] std::optional<HexFault> decode_hex_pairs(std::string_view text, std::span<std::uint8_t> out);

}  // namespace zz::contracts
