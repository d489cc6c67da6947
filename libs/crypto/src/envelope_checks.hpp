#pragma once
// The checks both envelope kinds make before their cryptography, and the
// expiry check each makes at its own point of its algorithm.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "contracts/core_error.hpp"
#include "contracts/timestamp.hpp"

namespace zz::crypto::detail {

// The format version first ("unsupported contract version: ..."), then the
// associated data, compared string by string in order.
[[nodiscard]] std::expected<void, zz::contracts::CoreError> check_version_and_context(
    std::uint16_t found_version, std::uint16_t supported_version, const std::vector<std::string>& associated_data,
    const std::vector<std::string>& expected_associated_data);

// Fails with "envelope expired at {}" when `now` is strictly after the expiry.
[[nodiscard]] std::expected<void, zz::contracts::CoreError> check_not_expired(
    const std::optional<zz::contracts::Timestamp>& expires_at, const zz::contracts::Timestamp& now);

}  // namespace zz::crypto::detail
