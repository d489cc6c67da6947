/*
 * Tests canonical_bytes and normalize_string. canonical_of parses JSON text and then canonicalises
 * it. Cases cover key order by UTF-8 bytes, removal of white space, exact integers at the 64-bit
 * limits, string escaping and precomposition of decomposed text. Refusals are checked for
 * floating-point numbers, with a dotted path of keys and indices (<root> at the top), for
 * duplicate keys after normalisation and for nesting past json::max_depth. The normalize_string
 * tests pin down exactly which base-and-mark pairs compose.
 */
#include "contracts/canonical_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tc = zz::contracts;
namespace json = zz::contracts::json;

namespace {

struct Case {
  std::string input;
  std::string expected;
};

// A parse failure marks the test failed and returns a validation error, so refusal tests also fail
// their kind check instead of passing by accident.
std::expected<std::string, tc::CoreError> canonical_of(const std::string& text) {
  auto doc = json::parse(text);
  if (!doc) {
    ADD_FAILURE() << "test input does not parse: " << doc.error().message;
    return std::unexpected(tc::CoreError::validation("unparsable test input"));
  }
  return tc::canonical_bytes(*doc);
}

TEST(CanonicalJson, WritesCanonicalForm) {
  // Each case pairs input text with the exact canonical bytes expected; objects are key-sorted and
  // arrays keep their order.
  const std::vector<Case> cases = {
      {R"({"b":1,"a":2,"B":3})", R"({"B":3,"a":2,"b":1})"},
      {R"( { "z" : [ 3 , 1 , 2 ] , "y" : { "d" : null , "c" : true } , "x" : false } )",
       R"({"x":false,"y":{"c":true,"d":null},"z":[3,1,2]})"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"1", "1"},
      {"-42", "-42"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {R"("a\tb\u0001c\u001fd")", R"("a\tb\u0001c\u001fd")"},
      {R"("q\"b\\n\nf\fr\rb\b")", R"("q\"b\\n\nf\fr\rb\b")"},
      // Slash, DEL and non-ASCII characters (here U+2028) are written raw.
      {R"("a\/b\u007f\u2028")", "\"a/b\x7f\xe2\x80\xa8\""},
      // Keys sort by their UTF-8 bytes: "é" (C3 A9) after "z".
      {"{\"\xc3\xa9\":1,\"z\":2}", "{\"z\":2,\"\xc3\xa9\":1}"},
      // Decomposed text is written precomposed, in keys and values alike.
      {"{\"k1\":\"e\xcc\x81\",\"k2\":\"\xc3\xa9\"}", "{\"k1\":\"\xc3\xa9\",\"k2\":\"\xc3\xa9\"}"},
      {"{\"e\xcc\x81t\xc3\xa9\":\"x\"}", "{\"\xc3\xa9t\xc3\xa9\":\"x\"}"},
  };
  // SCOPED_TRACE shows the failing input for whichever case breaks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto bytes = canonical_of(c.input);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
    EXPECT_EQ(*bytes, c.expected);
  }
}

TEST(CanonicalJson, RefusesWithPath) {
  const std::string float_tail =
      " cannot be canonicalised; use an integer or a decimal string in signed contracts";
  // 18446744073709551616, one more than the largest 64-bit unsigned value, is read as a
  // floating-point number and refused like 1.0. Paths join keys and array indices with dots, so an
  // empty key leaves an empty segment.
  const std::vector<Case> cases = {
      {"1.0", "canonical serialization failed: floating-point number at <root>" + float_tail},
      {"1e3", "canonical serialization failed: floating-point number at <root>" + float_tail},
      {"18446744073709551616", "canonical serialization failed: floating-point number at <root>" + float_tail},
      {R"({"rules":[{"score":1},{"score":2},{"score":0.5}]})",
       "canonical serialization failed: floating-point number at rules.2.score" + float_tail},
      // An empty key is a path segment of its own.
      {R"({"":1.5})", "canonical serialization failed: floating-point number at " + float_tail},
      {R"({"":{"b":[1.5]}})", "canonical serialization failed: floating-point number at .b.0" + float_tail},
      {R"({"a":{"":1.5}})", "canonical serialization failed: floating-point number at a." + float_tail},
      // The path uses the normalised key.
      {"{\"cafe\xcc\x81\":[1.5]}", "canonical serialization failed: floating-point number at caf\xc3\xa9.0" + float_tail},
      // Values are checked in ascending order of the raw keys, not document order.
      {R"({"z":1.5,"a":{"m":2.5}})", "canonical serialization failed: floating-point number at a.m" + float_tail},
      // Every value is checked before the keys are compared.
      {R"({"b":[0.5],"a":1,"a":2})", "canonical serialization failed: floating-point number at b.0" + float_tail},
      {"{\"\xc3\xa9\":1,\"e\xcc\x81\":2}",
       "canonical serialization failed: duplicate object key \"\xc3\xa9\" after Unicode normalisation"},
      {R"({"a":1,"a":1})", "canonical serialization failed: duplicate object key \"a\" after Unicode normalisation"},
      {R"({"x":{"q\"\\\n":1,"q\"\\\n":2}})",
       R"(canonical serialization failed: duplicate object key "q\"\\\n" after Unicode normalisation)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto bytes = canonical_of(c.input);
    // *bytes is streamed only when the assertion fails, that is, when a value is present.
    ASSERT_FALSE(bytes.has_value()) << *bytes;
    EXPECT_EQ(bytes.error().kind(), tc::CoreErrorKind::CanonicalSerialization);
    EXPECT_EQ(bytes.error().text(), c.expected);
  }
}

// Refusal depends on the value's type, not its number: a double holding 2.0 is refused although it
// is integral.
TEST(CanonicalJson, DoubleHoldingIntegerValueIsRefused) {
  json::Value value(2.0);
  auto bytes = tc::canonical_bytes(value);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_NE(bytes.error().text().find("floating-point number at <root>"), std::string::npos);
}

TEST(CanonicalJson, EmbeddedNulInStringIsEscaped) {
  json::Document doc;
  json::Value value(std::string("a\0b", 3), doc.GetAllocator());
  auto bytes = tc::canonical_bytes(value);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, R"("a\u0000b")");
}

// Arrays nested `levels` deep around the integer 7.
json::Document nested_arrays(int levels) {
  json::Document doc;
  json::Value inner(7);
  for (int i = 0; i < levels; ++i) {
    json::Value outer(rapidjson::kArrayType);
    // The rapidjson PushBack moves inner into the new array, leaving inner null until it is
    // reassigned on the next line.
    outer.PushBack(inner, doc.GetAllocator());
    inner = std::move(outer);
  }
  // Assigns the Value part of the document, so the nested arrays stay with the document that
  // allocated them.
  static_cast<json::Value&>(doc) = std::move(inner);
  return doc;
}

TEST(CanonicalJson, NestingIsBounded) {
  // Exactly max_depth levels still succeed; the expected text with 128 brackets assumes max_depth
  // is 128.
  auto deepest = tc::canonical_bytes(nested_arrays(json::max_depth));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().text();
  EXPECT_EQ(*deepest, std::string(128, '[') + "7" + std::string(128, ']'));

  // One more level is refused with a CanonicalSerialization error.
  auto too_deep = tc::canonical_bytes(nested_arrays(json::max_depth + 1));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().kind(), tc::CoreErrorKind::CanonicalSerialization);
  std::string path;
  // The path of the too-deep value: index 0 repeated max_depth times, joined by dots, e.g. "0.0.0"
  // for three levels.
  for (int i = 0; i < json::max_depth; ++i) path += (i == 0 ? "0" : ".0");
  EXPECT_EQ(too_deep.error().text(), "canonical serialization failed: value nested deeper than 128 levels at " + path);
}

// Each row gives a base letter, the marks it composes with, and the precomposed results in mark
// order.
TEST(NormalizeString, ComposesExactlyTheTable) {
  struct Row {
    char base;
    std::vector<std::string> marks;
    std::string expected;  // the precomposed results, in mark order
  };
  const std::string grave = "\xcc\x80", acute = "\xcc\x81", circ = "\xcc\x82", tilde = "\xcc\x83",
                    diaer = "\xcc\x88", ring = "\xcc\x8a", caron = "\xcc\x8c";
  const std::vector<Row> rows = {
      {'A', {grave, acute, circ, tilde, diaer, ring}, "ÀÁÂÃÄÅ"},
      {'a', {grave, acute, circ, tilde, diaer, ring}, "àáâãäå"},
      {'E', {grave, acute, circ, diaer}, "ÈÉÊË"},
      {'e', {grave, acute, circ, diaer}, "èéêë"},
      {'I', {grave, acute, circ, diaer}, "ÌÍÎÏ"},
      {'i', {grave, acute, circ, diaer}, "ìíîï"},
      {'O', {grave, acute, circ, tilde, diaer}, "ÒÓÔÕÖ"},
      {'o', {grave, acute, circ, tilde, diaer}, "òóôõö"},
      {'U', {grave, acute, circ, diaer}, "ÙÚÛÜ"},
      {'u', {grave, acute, circ, diaer}, "ùúûü"},
      {'N', {tilde}, "Ñ"},
      {'n', {tilde}, "ñ"},
      {'C', {caron}, "Č"},
      {'c', {caron}, "č"},
      {'S', {caron}, "Š"},
      {'s', {caron}, "š"},
      {'Z', {caron}, "Ž"},
      {'z', {caron}, "ž"},
      {'Y', {acute}, "Ý"},
      {'y', {acute, diaer}, "ýÿ"},
  };
  const std::vector<std::string> all_marks = {grave, acute, circ, tilde, diaer, ring, caron};
  for (const Row& row : rows) {
    std::string composed;
    // Each base-and-mark pair is normalised on its own, then the results are concatenated for
    // comparison.
    for (const std::string& mark : row.marks) composed += tc::normalize_string(std::string(1, row.base) + mark);
    SCOPED_TRACE(std::string(1, row.base));
    EXPECT_EQ(composed, row.expected);
    // Every mark outside the row's list stays a separate code point.
    for (const std::string& mark : all_marks) {
      if (std::find(row.marks.begin(), row.marks.end(), mark) != row.marks.end()) continue;
      const std::string pair = std::string(1, row.base) + mark;
      EXPECT_EQ(tc::normalize_string(pair), pair);
    }
  }
}

// Covers empty and plain input, pairs outside the table, stacked marks and marks with no base
// letter.
TEST(NormalizeString, EdgeCases) {
  const std::vector<Case> cases = {
      {"plain ascii", "plain ascii"},
      {"", ""},
      // No Ÿ in the table.
      {"Y\xcc\x88", "Y\xcc\x88"},
      // A composed character does not take a second mark.
      {"e\xcc\x81\xcc\x81", "\xc3\xa9\xcc\x81"},
      // Only the mark directly after the base letter composes.
      {"e\xcc\xa3\xcc\x81", "e\xcc\xa3\xcc\x81"},
      // Letters outside the table and marks with nothing before them.
      {"B\xcc\x81", "B\xcc\x81"},
      {"\xcc\x81" "a", "\xcc\x81" "a"},
      // Already precomposed text and other scripts are left alone.
      {"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80"},
      {"Cafe\xcc\x81 Z\xcc\x8civko\xcc\x81", "Caf\xc3\xa9 \xc5\xbdivk\xc3\xb3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(tc::normalize_string(c.input), c.expected);
  }
}

TEST(CanonicalJson, RecordsGoThroughTheirCodec) {
  // A record is canonicalised through its codec: the second string is normalised, and the array
  // order is kept.
  auto bytes = tc::canonical_bytes_of(std::vector<std::string>{"b", "a\xcc\x8a"});
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, "[\"b\",\"\xc3\xa5\"]");
}

}  // namespace
