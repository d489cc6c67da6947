#pragma once
// Durations on the command line: a whole number followed by one unit, s, m or
// h ("90s", "5m", "1h"), no space, no sign, no fraction.

#include <chrono>
#include <expected>
#include <string_view>

#include "support/cli_error.hpp"
#include "option.hpp"

namespace zz::options {

// The longest duration accepted: one year.
inline constexpr std::chrono::seconds max_duration{8760LL * 3600};

// Parses `text` for `option` ("--poll"). Failures:
//   "{option} must be a number followed by s, m or h (such as 90s or 5m), got {quoted input}"
//   "{option} must be longer than 0s"
//   "{option} must be at most 8760h, got {quoted input}"
[[nodiscard]] std::expected<std::chrono::seconds, support::CliError> parse_duration(std::string_view option,
                                                                           std::string_view text);

// The duration parser for `option`.
[[nodiscard]] ValueParser<std::chrono::seconds> duration_parser(std::string_view option);

}  // namespace zz::options
