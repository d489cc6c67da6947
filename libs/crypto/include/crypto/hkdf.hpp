#pragma once
// HKDF with SHA-256 (RFC 5869): extract, then expand.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace zz::crypto {

// Why HKDF refused to run.
enum class HkdfError : std::uint8_t {
  OutputTooLong,  // more than 255 blocks of 32 bytes were asked for
};

// "requested output is too long"
[[nodiscard]] std::string_view hkdf_error_text(HkdfError error);

// Fills `out` with HKDF-SHA-256 of `input_key_material` under `salt` and
// `info`. An empty salt stands for 32 zero bytes, as RFC 5869 says. Every
// intermediate value is wiped; on failure `out` is left zero.
[[nodiscard]] std::expected<void, HkdfError> hkdf_sha256(std::span<const std::uint8_t> salt,
                                                         std::span<const std::uint8_t> input_key_material,
                                                         std::span<const std::uint8_t> info,
                                                         std::span<std::uint8_t> out);

}  // namespace zz::crypto
