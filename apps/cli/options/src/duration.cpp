/*
 * Reads a positive duration written as unsigned decimal digits followed by one unit letter (s, m
 * or h) and returns it in seconds. It refuses zero and anything past max_duration. duration_parser
 * wraps it as a ValueParser that owns the option name.
 */
#include "options/duration.hpp"

#include <charconv>
#include <cstdint>
#include <string>

#include "contracts/quote.hpp"

namespace zz::options {

using support::CliError;

std::expected<std::chrono::seconds, CliError> parse_duration(std::string_view option, std::string_view text) {
  const auto refused = [&](std::string_view rule) {
    return std::unexpected(CliError::message(std::string(option) + std::string(rule) +
                                             zz::contracts::quoted_form(text)));
  };
  const auto malformed = [&] { return refused(" must be a number followed by s, m or h (such as 90s or 5m), got "); };
  // The text needs at least one digit plus the unit letter, which also keeps digits non-empty for
  // the front() check below.
  if (text.size() < 2) return malformed();
  std::int64_t unit = 0;
  switch (text.back()) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    default: return malformed();
  }
  const std::string_view digits = text.substr(0, text.size() - 1);
  // from_chars takes a leading "-"; a duration has no sign at all.
  if (digits.front() < '0' || digits.front() > '9') return malformed();
  std::uint64_t count = 0;
  // On overflow from_chars still moves end past every digit, so an over-long number reaches the
  // range check rather than the malformed one.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (end != digits.data() + digits.size()) return malformed();
  // The limit is taken in the text's own unit, so count * unit cannot pass max_duration: with h
  // the limit is 8760, and 8761h is refused.
  const auto limit = static_cast<std::uint64_t>(max_duration.count() / unit);
  if (error == std::errc::result_out_of_range || count > limit) return refused(" must be at most 8760h, got ");
  if (count == 0) return std::unexpected(CliError::message(std::string(option) + " must be longer than 0s"));
  return std::chrono::seconds(static_cast<std::int64_t>(count) * unit);
}

ValueParser<std::chrono::seconds> duration_parser(std::string_view option) {
  return [option = std::string(option)](std::string_view text) { return parse_duration(option, text); };
}

}  // namespace zz::options
