#include "contracts/timestamp.hpp"

#include <time.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace zz::contracts {
namespace {

constexpr std::int64_t seconds_per_day = 86'400;
constexpr std::uint32_t nanos_per_second = 1'000'000'000;
constexpr std::uint32_t max_nanos = nanos_per_second - 1;

// Days since 1970-01-01 of a proleptic Gregorian date (any year, March-based
// eras so that leap days fall at the end of each computed year).
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + static_cast<std::int64_t>(day_of_era) - 719'468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Inverse of days_from_civil.
constexpr CivilDate civil_from_days(std::int64_t days) {
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146'097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

constexpr bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

constexpr std::int64_t min_seconds = days_from_civil(-9999, 1, 1) * seconds_per_day;
constexpr std::int64_t max_seconds = days_from_civil(9999, 12, 31) * seconds_per_day + seconds_per_day - 1;
// The first instant whose text form is RFC 3339 rather than plain Unix seconds.
constexpr std::int64_t year_zero_seconds = days_from_civil(0, 1, 1) * seconds_per_day;

// The fields of an RFC 3339 date-time exactly as written, before any range check.
struct Fields {
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanos = 0;
  std::int64_t offset_seconds = 0;  // east of UTC
};

std::string unparsable(std::string_view component) {
  return "the '" + std::string(component) + "' component could not be parsed";
}
std::string out_of_range(std::string_view component) { return std::string(component) + " was not in range"; }
const std::string invalid_literal = "a character literal was not valid";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the RFC 3339 grammar left to right; the first fault found is the reason.
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view text) : text_(text) {}

  std::expected<Fields, std::string> read() {
    Fields f;
    f.year = ZZ_TRY(digits(4, "year"));
    ZZ_TRY(literal('-'));
    // A component outside its own range (month 13, day 00, hour 24, ...) is
    // malformed in itself; only combinations that name no instant (the 31st of
    // a 30-day month) are range faults, found later.
    f.month = static_cast<unsigned>(ZZ_TRY(digits(2, "month", 1, 12)));
    ZZ_TRY(literal('-'));
    f.day = static_cast<unsigned>(ZZ_TRY(digits(2, "day", 1, 31)));
    if (!accept('T') && !accept('t')) return std::unexpected(invalid_literal);
    f.hour = static_cast<unsigned>(ZZ_TRY(digits(2, "hour", 0, 23)));
    ZZ_TRY(literal(':'));
    f.minute = static_cast<unsigned>(ZZ_TRY(digits(2, "minute", 0, 59)));
    ZZ_TRY(literal(':'));
    f.second = static_cast<unsigned>(ZZ_TRY(digits(2, "second", 0, 60)));
    if (accept('.')) f.nanos = ZZ_TRY(fraction());
    f.offset_seconds = ZZ_TRY(offset());
    if (pos_ != text_.size()) return std::unexpected("unexpected trailing characters; the end of input was expected");
    return f;
  }

 private:
  bool accept(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::expected<void, std::string> literal(char c) {
    if (!accept(c)) return std::unexpected(invalid_literal);
    return {};
  }

  // Exactly `count` digits, optionally within [low, high]; a further digit is
  // left for the next step to refuse.
  std::expected<std::int64_t, std::string> digits(std::size_t count, std::string_view component,
                                                  std::int64_t low = 0, std::int64_t high = 9999) {
    if (text_.size() - pos_ < count) return std::unexpected(unparsable(component));
    std::int64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (!is_digit(c)) return std::unexpected(unparsable(component));
      value = value * 10 + (c - '0');
    }
    if (value < low || value > high) return std::unexpected(unparsable(component));
    pos_ += count;
    return value;
  }

  // One or more digits; those past the ninth are read but dropped.
  std::expected<std::uint32_t, std::string> fraction() {
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return std::unexpected(unparsable("subsecond"));
    std::uint32_t nanos = 0;
    std::uint32_t weight = 100'000'000;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      nanos += static_cast<std::uint32_t>(text_[pos_] - '0') * weight;
      weight /= 10;
      ++pos_;
    }
    return nanos;
  }

  std::expected<std::int64_t, std::string> offset() {
    if (accept('Z') || accept('z')) return 0;
    std::int64_t sign = 1;
    if (accept('-')) {
      sign = -1;
    } else if (!accept('+')) {
      return std::unexpected(unparsable("offset hour"));
    }
    const std::int64_t hours = ZZ_TRY(digits(2, "offset hour", 0, 23));
    ZZ_TRY(literal(':'));
    const std::int64_t minutes = ZZ_TRY(digits(2, "offset minute", 0, 59));
    return sign * (hours * 3600 + minutes * 60);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Checks that the written fields name a real instant and converts it to UTC.
std::expected<Timestamp, std::string> to_instant(Fields f) {
  // A leap second stands in as the last nanosecond before it, and only where
  // one can occur: the last second of a month in UTC.
  const bool leap_second = f.second == 60;
  if (leap_second) {
    f.second = 59;
    f.nanos = max_nanos;
  }
  if (f.day > days_in_month(f.year, f.month)) return std::unexpected(out_of_range("day"));

  const std::int64_t local = days_from_civil(f.year, f.month, f.day) * seconds_per_day + f.hour * 3600 +
                             f.minute * 60 + f.second;
  const std::int64_t utc = local - f.offset_seconds;
  // A late instant with a negative offset can fall past the end of year 9999 in
  // UTC, beyond what can be represented.
  if (utc > max_seconds) return std::unexpected(out_of_range("year"));

  if (leap_second) {
    const std::int64_t second_of_day = utc - floor_div(utc, seconds_per_day) * seconds_per_day;
    const CivilDate date = civil_from_days(floor_div(utc, seconds_per_day));
    if (second_of_day != seconds_per_day - 1 || date.day != days_in_month(date.year, date.month)) {
      return std::unexpected(out_of_range("second"));
    }
  }
  return Timestamp::from_unix(utc, f.nanos);
}

// Every state load and save formats each stored timestamp, so this stays
// clear of the printf machinery. `value` is non-negative and fits `width`.
void append_padded(std::string& out, std::int64_t value, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

[[noreturn]] void clock_out_of_range(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

}  // namespace

Timestamp Timestamp::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const auto seconds = static_cast<std::int64_t>(ts.tv_sec);
  if (seconds > max_seconds) clock_out_of_range("overflow adding duration to date");
  if (seconds < min_seconds) clock_out_of_range("overflow subtracting duration from date");
  return Timestamp(seconds, static_cast<std::uint32_t>(ts.tv_nsec));
}

std::expected<Timestamp, CoreError> Timestamp::from_str(std::string_view text) {
  Rfc3339Reader reader(text);
  auto fields = reader.read();
  std::expected<Timestamp, std::string> instant =
      fields ? to_instant(*fields) : std::expected<Timestamp, std::string>(std::unexpected(fields.error()));
  if (!instant) {
    return std::unexpected(
        CoreError::validation("invalid RFC 3339 timestamp " + std::string(text) + ": " + instant.error()));
  }
  return *instant;
}

std::expected<Timestamp, CoreError> Timestamp::from_stored(std::string_view text) {
  auto parsed = from_str(text);
  if (parsed) return parsed;
  // to_rfc3339 writes instants before year 0000 as Unix seconds, with the
  // exact decimal fraction when there is one; only that exact form is taken
  // back, so no other number passes for a timestamp.
  const std::string_view whole = text.substr(0, text.find('.'));
  std::int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  if (ec != std::errc() || end != whole.data() + whole.size()) return parsed;
  std::uint32_t nanos = 0;
  if (whole.size() < text.size()) {
    const std::string_view digits = text.substr(whole.size() + 1);
    if (digits.empty() || digits.size() > 9) return parsed;
    std::uint32_t fraction = 0;
    for (std::size_t i = 0; i < 9; ++i) {
      const char c = i < digits.size() ? digits[i] : '0';
      if (!is_digit(c)) return parsed;
      fraction = fraction * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // "-S.F" is -S - 0.F: the floor is one second further back.
    if (seconds >= 0 || fraction == 0) return parsed;
    seconds -= 1;
    nanos = static_cast<std::uint32_t>(nanos_per_second) - fraction;
  }
  if (seconds < min_seconds || seconds >= year_zero_seconds) return parsed;
  const Timestamp candidate(seconds, nanos);
  if (candidate.to_rfc3339() != text) return parsed;
  return candidate;
}

Timestamp Timestamp::from_unix(std::int64_t seconds, std::uint32_t nanos) {
  if (nanos > max_nanos) {
    const std::int64_t carry = nanos / nanos_per_second;
    nanos %= nanos_per_second;
    if (__builtin_add_overflow(seconds, carry, &seconds)) return max_value();
  }
  if (seconds < min_seconds) return min_value();
  if (seconds > max_seconds) return max_value();
  return Timestamp(seconds, nanos);
}

std::string Timestamp::to_rfc3339() const {
  if (seconds_ < year_zero_seconds) {
    if (nanos_ == 0) return std::to_string(seconds_);
    // The exact decimal value, so the stored form keeps every nanosecond: the
    // instant lies between seconds_ (negative here) and seconds_ + 1.
    std::string out = "-" + std::to_string(-(seconds_ + 1)) + ".";
    append_padded(out, static_cast<std::int64_t>(nanos_per_second) - nanos_, 9);
    out.erase(out.find_last_not_of('0') + 1);
    return out;
  }
  const std::int64_t days = floor_div(seconds_, seconds_per_day);
  const std::int64_t second_of_day = seconds_ - days * seconds_per_day;
  const CivilDate date = civil_from_days(days);
  std::string out;
  out.reserve(30);
  append_padded(out, date.year, 4);
  out += '-';
  append_padded(out, date.month, 2);
  out += '-';
  append_padded(out, date.day, 2);
  out += 'T';
  append_padded(out, second_of_day / 3600, 2);
  out += ':';
  append_padded(out, second_of_day / 60 % 60, 2);
  out += ':';
  append_padded(out, second_of_day % 60, 2);
  if (nanos_ != 0) {
    out += '.';
    append_padded(out, nanos_, 9);
    out.erase(out.find_last_not_of('0') + 1);
  }
  out += 'Z';
  return out;
}

Timestamp Timestamp::saturating_add_seconds(std::int64_t n) const {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(seconds_, n, &sum)) return n > 0 ? max_value() : min_value();
  if (sum > max_seconds) return max_value();
  if (sum < min_seconds) return min_value();
  return Timestamp(sum, nanos_);
}

Timestamp Timestamp::min_value() { return Timestamp(min_seconds, 0); }
Timestamp Timestamp::max_value() { return Timestamp(max_seconds, max_nanos); }

}  // namespace zz::contracts

namespace zz::contracts::json {

Read<Timestamp> Codec<Timestamp>::read(const Value& v) {
  if (!v.IsString()) return std::unexpected(invalid_type(v, "an RFC 3339 timestamp string"));
  return ZZ_TRY(Timestamp::from_stored(std::string_view(v.GetString(), v.GetStringLength())));
}

Value Codec<Timestamp>::write(const Timestamp& t, Allocator& alloc) { return string_value(t.to_rfc3339(), alloc); }

}  // namespace zz::contracts::json
