/*
 * Shared pre-checks for envelopes: an exact format-version match, then element-wise
 * associated-data equality, and a separate expiry test.
 */
#include "envelope_checks.hpp"

namespace zz::crypto::detail {

using zz::contracts::CoreError;

std::expected<void, CoreError> check_version_and_context(std::uint16_t found_version, std::uint16_t supported_version,
                                                         const std::vector<std::string>& associated_data,
                                                         const std::vector<std::string>& expected_associated_data) {
  if (found_version != supported_version) {
    const std::string supported = std::to_string(supported_version);
    // The supported version fills both ends of the reported range, so found 2 with supported 1
    // reads as 1..=1.
    return std::unexpected(CoreError::unsupported_version(std::to_string(found_version), supported, supported));
  }
  if (associated_data != expected_associated_data) {
    return std::unexpected(CoreError::validation("envelope associated data does not match the expected context"));
  }
  return {};
}

std::expected<void, CoreError> check_not_expired(const std::optional<zz::contracts::Timestamp>& expires_at,
                                                 const zz::contracts::Timestamp& now) {
  // Strictly after: a now equal to expires_at still passes, and an envelope with no expiry never
  // fails.
  if (expires_at && now > *expires_at) return std::unexpected(CoreError::envelope_expired(expires_at->to_rfc3339()));
  return {};
}

}  // namespace zz::crypto::detail
