/*
 * Tests Timestamp: parsing RFC 3339 text into a UTC instant, writing the canonical text back, and
 * the stored form that also takes Unix seconds for instants before year 0000. It also covers
 * saturating arithmetic, clamping in from_unix, strict comparison, the clock and the JSON codec.
 * Each parse case pairs an input with its exact canonical text and whole Unix seconds, so any
 * change in offset handling, fraction trimming or flooring shows up as a mismatch. Every refusal
 * must be a Validation core error whose text embeds the raw input and the parser's reason.
 */
#include "contracts/timestamp.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace zz::contracts {
namespace {

constexpr std::int64_t year_zero = -62'167'219'200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t range_start = -377'705'116'800;  // -9999-01-01T00:00:00Z
constexpr std::int64_t range_end = 253'402'300'799;  // 9999-12-31T23:59:59Z

// Records a failure without ending the test and falls back to the epoch, so later expectations
// fail on that value instead of dereferencing an empty result.
Timestamp parse_ok(std::string_view text) {
  auto parsed = Timestamp::from_str(text);
  EXPECT_TRUE(parsed.has_value()) << parsed.error().text();
  return parsed.value_or(Timestamp::from_unix(0));
}

TEST(TimestampParse, ConvertsToUtcAndWritesTheCanonicalText) {
  // text is what both to_rfc3339 and to_string must produce; unix_seconds is the instant floored
  // to whole seconds.
  struct Case {
    const char* input;
    const char* text;
    std::int64_t unix_seconds;
  };
  // Every spelling of the same instant maps to 1'740'823'200. For example, 12:00+02:00 minus two
  // hours is 10:00Z, and 05:30-04:30 plus four and a half hours is also 10:00Z. Fractions lose
  // their trailing zeros, so .120 is written .12 and .000 disappears. 0000-02-29 is 31 + 28 = 59
  // days after year_zero. A leap second given with an offset is first moved to UTC: 00:59:60+01:00
  // becomes 23:59:60Z.
  const Case cases[] = {
      {"2025-03-01T10:00:00Z", "2025-03-01T10:00:00Z", 1'740'823'200},
      {"2025-03-01T12:00:00+02:00", "2025-03-01T10:00:00Z", 1'740'823'200},
      {"2025-03-01T05:30:00-04:30", "2025-03-01T10:00:00Z", 1'740'823'200},
      {"2025-03-01T10:00:00-00:00", "2025-03-01T10:00:00Z", 1'740'823'200},
      {"2025-03-01t10:00:00z", "2025-03-01T10:00:00Z", 1'740'823'200},
      {"2025-03-01T10:00:00.120Z", "2025-03-01T10:00:00.12Z", 1'740'823'200},
      {"2025-03-01T10:00:00.000Z", "2025-03-01T10:00:00Z", 1'740'823'200},
      {"2025-03-01T10:00:00.5Z", "2025-03-01T10:00:00.5Z", 1'740'823'200},
      {"2025-03-01T10:00:00.000000001Z", "2025-03-01T10:00:00.000000001Z", 1'740'823'200},
      // Digits past the ninth are dropped, not rounded.
      {"2025-03-01T10:00:00.1234567899999Z", "2025-03-01T10:00:00.123456789Z", 1'740'823'200},
      // Offsets carry across days, months and years.
      {"2025-03-01T00:30:00+01:00", "2025-02-28T23:30:00Z", 1'740'785'400},
      {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00Z", 1'735'691'400},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z", 1'709'164'800},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z", 951'782'400},
      {"1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z", 0},
      // Before the epoch the whole seconds are the floor.
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z", -1},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", year_zero},
      {"0000-02-29T00:00:00Z", "0000-02-29T00:00:00Z", year_zero + 59 * 86'400},
      // One hour before year 0000 in UTC: written as plain Unix seconds.
      {"0000-01-01T00:00:00+01:00", "-62167222800", year_zero - 3600},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", range_end},
      {"9999-12-31T23:59:59+00:00", "9999-12-31T23:59:59Z", range_end},
      // A leap second stands in as the last nanosecond of the month's last second.
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999999Z", 1'483'228'799},
      {"2017-01-01T00:59:60+01:00", "2016-12-31T23:59:59.999999999Z", 1'483'228'799},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Timestamp t = parse_ok(c.input);
    // Both writers must agree in every case, including the one written as plain Unix seconds.
    EXPECT_EQ(t.to_rfc3339(), c.text);
    EXPECT_EQ(t.to_string(), c.text);
    // For 23:59:59.5Z the instant is half a second before the epoch, so the floor is -1 and the
    // half second stays in the fraction.
    EXPECT_EQ(t.unix_seconds(), c.unix_seconds);
  }
}

TEST(TimestampParse, SameInstantWrittenTwoWaysIsEqual) {
  // Equality compares instants, not spellings: the offset form and the Z form are the same
  // instant, and .5 equals .500000000.
  EXPECT_EQ(parse_ok("2025-03-01T12:00:00+02:00"), parse_ok("2025-03-01T10:00:00Z"));
  EXPECT_EQ(parse_ok("2025-03-01T10:00:00.5Z"), parse_ok("2025-03-01T10:00:00.500000000Z"));
}

TEST(TimestampParse, ReportsTheParserReason) {
  struct Case {
    const char* input;
    const char* reason;
  };
  // These reasons are shared by inputs that stop at a fixed separator character or that leave text
  // after the offset.
  const char* literal = "a character literal was not valid";
  const char* trailing = "unexpected trailing characters; the end of input was expected";
  // Component errors mean missing digits or values outside a field's own bounds (month 13, day 32,
  // hour 24, minute 60, second 61, offset hour 24). The "not in range" errors come from later
  // calendar checks: February 29 in 2025 or 1900, April 31, or a second 60 whose UTC time is not
  // 23:59. 2017-01-01T00:59:60Z fails because, without an offset, it does not fall at the end of a
  // UTC day. The last case is valid locally, but in UTC it lands at 04:00 in year 10000.
  const Case cases[] = {
      {"", "the 'year' component could not be parsed"},
      {"25-03-01T10:00:00Z", "the 'year' component could not be parsed"},
      {"20250-03-01T10:00:00Z", literal},
      {"2025/03/01T10:00:00Z", literal},
      {"2025-3-01T10:00:00Z", "the 'month' component could not be parsed"},
      {"2025-03-1T10:00:00Z", "the 'day' component could not be parsed"},
      {"2025-03-01", literal},
      {"2025-03-01 10:00:00Z", literal},
      {"2025-03-01T1:00:00Z", "the 'hour' component could not be parsed"},
      {"2025-03-01T10.00:00Z", literal},
      {"2025-03-01T10:00Z", literal},
      {"2025-03-01T10:0a:00Z", "the 'minute' component could not be parsed"},
      {"2025-03-01T10:00:0Z", "the 'second' component could not be parsed"},
      {"2025-03-01T10:00:00.Z", "the 'subsecond' component could not be parsed"},
      {"2025-03-01T10:00:00", "the 'offset hour' component could not be parsed"},
      {"2025-03-01T10:00:00 Z", "the 'offset hour' component could not be parsed"},
      {"2025-03-01T10:00:00+2:00", "the 'offset hour' component could not be parsed"},
      {"2025-03-01T10:00:00+0200", literal},
      {"2025-03-01T10:00:00+02:0", "the 'offset minute' component could not be parsed"},
      {"2025-03-01T10:00:00Z ", trailing},
      {"2025-03-01T10:00:00ZZ", trailing},
      {"2025-03-01T10:00:00+02:00x", trailing},
      {"2025-13-01T00:00:00Z", "the 'month' component could not be parsed"},
      {"2025-00-01T00:00:00Z", "the 'month' component could not be parsed"},
      {"2025-01-00T00:00:00Z", "the 'day' component could not be parsed"},
      {"2025-01-32T00:00:00Z", "the 'day' component could not be parsed"},
      {"2025-02-29T00:00:00Z", "day was not in range"},
      {"1900-02-29T00:00:00Z", "day was not in range"},
      {"2025-04-31T00:00:00Z", "day was not in range"},
      {"2025-04-00T00:00:00Z", "the 'day' component could not be parsed"},
      {"2025-03-01T24:00:00Z", "the 'hour' component could not be parsed"},
      {"2025-03-01T10:60:00Z", "the 'minute' component could not be parsed"},
      {"2025-03-01T10:00:61Z", "the 'second' component could not be parsed"},
      {"2025-03-01T10:00:60Z", "second was not in range"},
      {"2017-01-01T00:59:60Z", "second was not in range"},
      {"2025-03-01T10:00:00+24:00", "the 'offset hour' component could not be parsed"},
      {"2025-03-01T10:00:00+02:60", "the 'offset minute' component could not be parsed"},
      // Syntax is checked in full before any range.
      {"2025-02-30T10:00:00Z ", trailing},
      {"2025-04-31T10:00:00+02:60", "the 'offset minute' component could not be parsed"},
      // Past the end of year 9999 once converted to UTC.
      {"9999-12-31T23:00:00-05:00", "year was not in range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = Timestamp::from_str(c.input);
    ASSERT_FALSE(parsed.has_value());
    // Every parse failure has the Validation kind. Its text is a fixed prefix, then the raw input,
    // then the parser's reason.
    EXPECT_EQ(parsed.error().kind(), CoreErrorKind::Validation);
    EXPECT_EQ(parsed.error().text(),
              std::string("validation failed: invalid RFC 3339 timestamp ") + c.input + ": " + c.reason);
  }
}

TEST(TimestampStored, ReadsBackEverythingItWrites) {
  // These cases straddle year 0000 and cover both range ends, so from_stored must read back both
  // the RFC 3339 form and the Unix-seconds form.
  const Timestamp cases[] = {
      Timestamp::min_value(),
      Timestamp::max_value(),
      Timestamp::from_unix(year_zero - 1),
      Timestamp::from_unix(year_zero),
      Timestamp::from_unix(year_zero, 1),
      Timestamp::from_unix(0, 123'000'000),
      parse_ok("0000-01-01T00:00:00+01:00"),
  };
  for (const Timestamp& t : cases) {
    SCOPED_TRACE(t.to_rfc3339());
    // from_stored must accept whatever to_rfc3339 produced and rebuild an equal instant, fraction
    // included.
    auto back = Timestamp::from_stored(t.to_rfc3339());
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, t);
  }
  // The earliest instant lies before year 0000, so it is written as Unix seconds.
  EXPECT_EQ(Timestamp::min_value().to_rfc3339(), "-377705116800");
}

TEST(TimestampStored, AcceptsOnlyTheIntegerFormItWouldWrite) {
  struct Case {
    const char* input;
    const char* reason;
  };
  // Only a text that to_rfc3339 would write is accepted. Anything else falls through to the RFC
  // 3339 parser and gets its year error. That covers instants inside the range, one second before
  // range_start, leading zeros, a plus sign, trailing space, overflow, a trailing zero, an empty
  // fraction and ten fraction digits. -62167219199.5 is refused because that instant is inside
  // year 0000, so it would be written as text.
  const Case cases[] = {
      // Inside years 0000..9999 the text form is RFC 3339, never an integer.
      {"0", "the 'year' component could not be parsed"},
      {"2025", "a character literal was not valid"},
      {"-62167219200", "the 'year' component could not be parsed"},
      {"-0062167222800", "the 'year' component could not be parsed"},
      {"+62167222800", "the 'year' component could not be parsed"},
      {"-377705116801", "the 'year' component could not be parsed"},
      {"-62167222800 ", "the 'year' component could not be parsed"},
      {"-99999999999999999999", "the 'year' component could not be parsed"},
      // Fractions: only the exact decimal that would be written.
      {"-62167222799.50", "the 'year' component could not be parsed"},
      {"-62167222799.", "the 'year' component could not be parsed"},
      {"-62167222799.0", "the 'year' component could not be parsed"},
      {"-62167222799.1234567890", "the 'year' component could not be parsed"},
      {"-62167219199.5", "the 'year' component could not be parsed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto stored = Timestamp::from_stored(c.input);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().text(),
              std::string("validation failed: invalid RFC 3339 timestamp ") + c.input + ": " + c.reason);
  }
  // from_str reads RFC 3339 only; the integer form is accepted only by from_stored.
  EXPECT_FALSE(Timestamp::from_str("-62167222800").has_value());
}

TEST(TimestampStored, InstantsBeforeYearZeroKeepTheirFractionThroughTheStoredForm) {
  // Once its offset is applied, each input lies before year 0000 in UTC, so it is written as
  // decimal seconds and must come back with its nanoseconds intact. For example,
  // 00:00:00.000000001+00:01 is one minute less one nanosecond before year_zero.
  for (const char* input : {"0000-01-01T00:00:00.5+01:00", "0000-01-01T00:00:00.000000001+00:01",
                            "0000-01-01T00:59:59.999999999+01:00"}) {
    SCOPED_TRACE(input);
    auto parsed = Timestamp::from_str(input);
    ASSERT_TRUE(parsed.has_value());
    const std::string text = parsed->to_rfc3339();
    auto back = Timestamp::from_stored(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, *parsed);
  }
  // 00:00:00.5+01:00 is year_zero - 3600 + 0.5, which is -62167222800 + 0.5 = -62167222799.5.
  EXPECT_EQ(Timestamp::from_str("0000-01-01T00:00:00.5+01:00")->to_rfc3339(), "-62167222799.5");
  // unix_seconds floors: -62167222800 + 0.25 lies between -62167222800 and -62167222799, so the
  // result is -62167222800.
  EXPECT_EQ(Timestamp::from_str("0000-01-01T00:00:00.25+01:00")->unix_seconds(), -62167222800);
}

TEST(TimestampArithmetic, AddsWholeSecondsAndSaturatesAtTheRangeEnds) {
  constexpr std::int64_t max_count = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t min_count = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* start;
    std::int64_t seconds;
    const char* text;
  };
  // Adding whole seconds keeps the nanoseconds. A result past the end clamps to max_value, which
  // carries 999999999 nanoseconds, so 23:59:59Z + 1 becomes 23:59:59.999999999Z, while
  // 23:59:58.25Z + 1 still fits and keeps .25. A result before the start clamps to min_value,
  // which has no fraction, even from .75. Counts such as the int64 limits must clamp rather than
  // wrap. Below year 0000 results are written in decimal seconds, so 00:00:00.5Z - 1 is
  // -62167219200.5.
  const Case cases[] = {
      {"2025-03-01T10:00:00.5Z", 86'400, "2025-03-02T10:00:00.5Z"},
      {"2025-03-01T10:00:00.5Z", -86'400, "2025-02-28T10:00:00.5Z"},
      {"2025-03-01T10:00:00Z", 0, "2025-03-01T10:00:00Z"},
      {"2024-12-31T23:59:59Z", 1, "2025-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", 1, "9999-12-31T23:59:59.999999999Z"},
      {"9999-12-31T23:59:59Z", max_count, "9999-12-31T23:59:59.999999999Z"},
      {"9999-12-31T23:59:58.25Z", 1, "9999-12-31T23:59:59.25Z"},
      {"9999-12-31T23:59:59.999999999Z", -1, "9999-12-31T23:59:58.999999999Z"},
      {"2025-03-01T10:00:00Z", 200'000'000'000'000, "9999-12-31T23:59:59.999999999Z"},
      {"0000-01-01T00:00:00Z", -1, "-62167219201"},
      {"0000-01-01T00:00:00.5Z", -1, "-62167219200.5"},
      {"0000-01-01T00:00:00Z", -400'000'000'000, "-377705116800"},
      {"2025-03-01T10:00:00.75Z", min_count, "-377705116800"},
      {"2025-03-01T10:00:00Z", -200'000'000'000'000, "-377705116800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " + " + std::to_string(c.seconds));
    EXPECT_EQ(parse_ok(c.start).saturating_add_seconds(c.seconds).to_rfc3339(), c.text);
  }
  // Both range ends are fixed points: pushing further outward leaves them unchanged.
  EXPECT_EQ(Timestamp::max_value().saturating_add_seconds(max_count), Timestamp::max_value());
  EXPECT_EQ(Timestamp::min_value().saturating_add_seconds(min_count), Timestamp::min_value());
  EXPECT_EQ(Timestamp::min_value().saturating_add_seconds(-1), Timestamp::min_value());
  // min_value has no fraction while max_value holds the last nanosecond, so the range is closed at
  // both ends.
  EXPECT_EQ(Timestamp::min_value().nanosecond(), 0u);
  EXPECT_EQ(Timestamp::max_value().nanosecond(), 999'999'999u);
  EXPECT_EQ(Timestamp::max_value().unix_seconds(), range_end);
  EXPECT_EQ(Timestamp::min_value().unix_seconds(), range_start);
}

TEST(TimestampArithmetic, FromUnixClampsToTheRange) {
  EXPECT_EQ(Timestamp::from_unix(0).to_rfc3339(), "1970-01-01T00:00:00Z");
  // Nanoseconds of a billion or more carry into the seconds: 0 s plus 1'500'000'000 ns is 1.5 s.
  EXPECT_EQ(Timestamp::from_unix(0, 1'500'000'000).to_rfc3339(), "1970-01-01T00:00:01.5Z");
  EXPECT_EQ(Timestamp::from_unix(range_end, 7).to_rfc3339(), "9999-12-31T23:59:59.000000007Z");
  // One second past range_end, or range_end plus a 4-second carry from 4'000'000'000 ns, lies
  // beyond the end and clamps. The int64 maximum, with or without extra nanoseconds, must clamp
  // without overflowing during the carry.
  EXPECT_EQ(Timestamp::from_unix(range_end + 1), Timestamp::max_value());
  EXPECT_EQ(Timestamp::from_unix(range_end, 4'000'000'000), Timestamp::max_value());
  EXPECT_EQ(Timestamp::from_unix(std::numeric_limits<std::int64_t>::max()), Timestamp::max_value());
  EXPECT_EQ(Timestamp::from_unix(std::numeric_limits<std::int64_t>::max(), 999'999'999), Timestamp::max_value());
  // Anything before range_start clamps to min_value, and the given nanoseconds are dropped.
  EXPECT_EQ(Timestamp::from_unix(range_start - 1, 5), Timestamp::min_value());
  EXPECT_EQ(Timestamp::from_unix(std::numeric_limits<std::int64_t>::min()), Timestamp::min_value());
}

TEST(TimestampCompare, IsBeforeAndIsAfterAreStrict) {
  // These two instants differ by one nanosecond, so the comparisons must look at the fraction and
  // not only at whole seconds.
  const Timestamp early = parse_ok("2025-03-01T10:00:00Z");
  const Timestamp later = parse_ok("2025-03-01T10:00:00.000000001Z");
  EXPECT_TRUE(early.is_before(later));
  EXPECT_FALSE(early.is_after(later));
  EXPECT_TRUE(later.is_after(early));
  EXPECT_FALSE(early.is_before(early));
  EXPECT_FALSE(early.is_after(early));
  // 23:59:59.9Z is 0.1 s before the epoch; its whole seconds are -1, so it compares before
  // from_unix(0).
  EXPECT_TRUE(parse_ok("1969-12-31T23:59:59.9Z").is_before(Timestamp::from_unix(0)));
}

TEST(Timestamp, DebugFormWrapsTheText) {
  // debug wraps the canonical text in the type name.
  EXPECT_EQ(Timestamp::from_unix(0).debug(), "Timestamp(1970-01-01T00:00:00Z)");
}

TEST(Timestamp, NowReadsTheRealClock) {
  const Timestamp first = Timestamp::now();
  const Timestamp second = Timestamp::now();
  // A loose lower bound: it fails only if the clock reads a time before this fixed instant.
  EXPECT_TRUE(parse_ok("2020-01-01T00:00:00Z").is_before(first));
  // Two consecutive reads may be equal but must not go backwards.
  EXPECT_FALSE(second.is_before(first));
  EXPECT_LT(first.nanosecond(), 1'000'000'000u);
}

TEST(TimestampCodec, ReadsStoredTextAndWritesTheTextForm) {
  json::Document doc;
  // Reading normalizes the offset, so writing gives the canonical Z text rather than the input
  // spelling.
  auto read = json::read<Timestamp>(json::string_value("2025-03-01T12:00:00+02:00", doc.GetAllocator()));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(std::string(json::write(*read, doc.GetAllocator()).GetString()), "2025-03-01T10:00:00Z");

  // The codec accepts the Unix-seconds text that from_str refuses, and writing it gives back the
  // same text.
  auto early = json::read<Timestamp>(json::string_value("-62167222800", doc.GetAllocator()));
  ASSERT_TRUE(early.has_value()) << early.error().message;
  EXPECT_EQ(*early, parse_ok("0000-01-01T00:00:00+01:00"));
  EXPECT_EQ(std::string(json::write(*early, doc.GetAllocator()).GetString()), "-62167222800");
}

TEST(TimestampCodec, RefusesWithTheErrorText) {
  json::Document doc;
  struct Case {
    json::Value value;
    const char* message;
  };
  // A string fails with the full parse error text. Any other JSON type fails by its type, and the
  // message names that type and its value.
  Case cases[] = {
      {json::string_value("2025-13-01T00:00:00Z", doc.GetAllocator()),
       "validation failed: invalid RFC 3339 timestamp 2025-13-01T00:00:00Z: the 'month' component could not be parsed"},
      {json::Value(1'740'823'200), "invalid type: integer `1740823200`, expected an RFC 3339 timestamp string"},
      {json::Value(rapidjson::kNullType), "invalid type: null, expected an RFC 3339 timestamp string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto read = json::read<Timestamp>(c.value);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.message);
  }
}

}  // namespace
}  // namespace zz::contracts
