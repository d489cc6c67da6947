#pragma once
// UTC instants with nanosecond precision, from -9999-01-01T00:00:00Z to
// 9999-12-31T23:59:59.999999999Z.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "contracts/core_error.hpp"
#include "contracts/json.hpp"

namespace zz::contracts {

class Timestamp {
 public:
  // The real-time clock, read at full precision.
  [[nodiscard]] static Timestamp now();
  // Parses an RFC 3339 date-time and converts it to UTC. Failure: the validation
  // core error "invalid RFC 3339 timestamp {input}: {reason}".
  [[nodiscard]] static std::expected<Timestamp, CoreError> from_str(std::string_view text);
  // Reads a stored timestamp: RFC 3339 as from_str, or the plain signed decimal
  // Unix seconds that to_rfc3339 writes for years outside 0000..9999.
  [[nodiscard]] static std::expected<Timestamp, CoreError> from_stored(std::string_view text);
  // The instant `seconds` (and `nanos`) after the Unix epoch, clamped to the range.
  [[nodiscard]] static Timestamp from_unix(std::int64_t seconds, std::uint32_t nanos = 0);

  // RFC 3339 in UTC with "Z", fraction trimmed of trailing zeros (none when zero);
  // outside years 0000..9999 the Unix seconds as a signed decimal integer.
  [[nodiscard]] std::string to_rfc3339() const;
  [[nodiscard]] std::string to_string() const { return to_rfc3339(); }
  // "Timestamp(" + text form + ")".
  [[nodiscard]] std::string debug() const { return "Timestamp(" + to_rfc3339() + ")"; }

  // The instant n seconds later (negative: earlier), saturating at the range ends.
  [[nodiscard]] Timestamp saturating_add_seconds(std::int64_t n) const;
  [[nodiscard]] bool is_before(const Timestamp& other) const { return *this < other; }
  [[nodiscard]] bool is_after(const Timestamp& other) const { return *this > other; }
  // Whole seconds since the epoch, rounded toward the past.
  [[nodiscard]] std::int64_t unix_seconds() const { return seconds_; }
  [[nodiscard]] std::uint32_t nanosecond() const { return nanos_; }

  [[nodiscard]] static Timestamp min_value();
  [[nodiscard]] static Timestamp max_value();

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;

 private:
  Timestamp(std::int64_t seconds, std::uint32_t nanos) : seconds_(seconds), nanos_(nanos) {}
  std::int64_t seconds_;  // floor of seconds since the epoch
  std::uint32_t nanos_;   // 0..999'999'999
};

}  // namespace zz::contracts

namespace zz::contracts::json {

// A JSON string; reading accepts what Timestamp::from_stored accepts.
template <>
struct Codec<Timestamp> {
  static Read<Timestamp> read(const Value& v);
  static Value write(const Timestamp& t, Allocator& alloc);
  static void emit(const Timestamp& t, Emitter& out) { out.string(t.to_rfc3339()); }
};

}  // namespace zz::contracts::json
