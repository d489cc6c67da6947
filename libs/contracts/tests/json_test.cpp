/*
 * Tests the JSON layer through a small Sample struct whose codec uses ObjectReader and
 * ObjectBuilder. The tests cover the exact wording of parse and read errors, and the defaults and
 * optional fields when reading. They also cover the pretty and sorted compact writers, and the
 * parser's refusal of NUL bytes, malformed UTF-8 and unpaired surrogate escapes. Parse errors
 * carry a line and column, while codec errors do not.
 */
#include "contracts/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json = zz::contracts::json;

namespace {

// count defaults to 7 when absent on read; note is omitted or null when empty.
struct Sample {
  std::string name;
  std::uint64_t count = 0;
  std::optional<std::string> note;
};

}  // namespace

// open checks for an object and names the struct in the type error; required reports a missing
// field, defaulted fills in 7, optional treats null as empty, and members outside the list are
// ignored.
template <>
struct zz::contracts::json::Codec<Sample> {
  static Read<Sample> read(const Value& v) {
    auto r = ZZ_TRY(ObjectReader::open(v, "struct Sample", {"name", "count", "note"}));
    Sample s;
    s.name = ZZ_TRY(r.required<std::string>("name"));
    s.count = ZZ_TRY(r.defaulted<std::uint64_t>("count", 7));
    s.note = ZZ_TRY(r.optional<std::string>("note"));
    return s;
  }
  static Value write(const Sample& s, Allocator& a) {
    return ObjectBuilder(a).field("name", s.name).field("count", s.count).optional("note", s.note).build();
  }
};

namespace {

// ZZ_TRY returns a parse failure as the read error, so both kinds of fault arrive through one
// result.
json::Read<Sample> read_sample(const std::string& text) {
  auto doc = ZZ_TRY(json::parse(text));
  return json::read<Sample>(doc);
}

TEST(JsonRead, ReportsExactErrors) {
  struct Case {
    std::string input;
    std::string message;
  };
  // A negative count is an invalid value but a fraction or null is an invalid type; 200 nested
  // arrays exceed the recursion limit; trailing values after the root are refused.
  const std::vector<Case> cases = {
      {"{}", "missing field `name`"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"name":1})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"name":"a","count":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"name":"a","count":null})", "invalid type: null, expected u64"},
      {R"([1])", "invalid type: sequence, expected struct Sample"},
      {"{\"name\":\"a\",\n  \"count\": }", "invalid value at line 2 column 12"},
      {"", "the document is empty at line 1 column 1"},
      {"{} x", "the document root must not be followed by other values at line 1 column 4"},
      {"\"\xff\"", "invalid encoding in string at line 1 column 2"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = read_sample(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
  // A view with no storage at all reads like the empty text.
  const auto none = json::parse(std::string_view{});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "the document is empty at line 1 column 1");
}

TEST(JsonRead, DefaultsOptionalsAndUnknownMembers) {
  auto r = read_sample(R"({"name":"a","note":null,"extra":[1,2]})");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->name, "a");
  EXPECT_EQ(r->count, 7u);
  EXPECT_FALSE(r->note.has_value());
}

TEST(JsonRead, UnknownVariantWording) {
  // One name is given alone, two are joined with "or", and three or more are listed after "one
  // of".
  EXPECT_EQ(json::unknown_variant("x", {"a"}).message, "unknown variant `x`, expected `a`");
  EXPECT_EQ(json::unknown_variant("x", {"a", "b"}).message, "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(json::unknown_variant("x", {"a", "b", "c"}).message,
            "unknown variant `x`, expected one of `a`, `b`, `c`");
}

TEST(JsonWrite, PrettyLayout) {
  json::Document doc;
  auto& a = doc.GetAllocator();
  // The byte vector is written as an array of numbers, and the raw empty object is kept as given.
  json::Value v = json::ObjectBuilder(a)
                      .field("seed", std::vector<std::uint8_t>{1, 255})
                      .raw("empty_object", json::Value(rapidjson::kObjectType))
                      .field("empty_array", std::vector<std::uint8_t>{})
                      .field("text", std::string("a\"b"))
                      .build();
  EXPECT_EQ(json::write_pretty(v),
            "{\n  \"seed\": [\n    1,\n    255\n  ],\n  \"empty_object\": {},\n  \"empty_array\": [],\n"
            "  \"text\": \"a\\\"b\"\n}");
}

TEST(JsonWrite, CompactSortedOrdersKeysBytewiseAndEscapes) {
  auto doc = json::parse(R"({"b":1,"a":{"z":true,"B":null},"B":"\u0001\t/\u2028"})");
  ASSERT_TRUE(doc.has_value());
  // Keys sort bytewise at every level, so "B" comes before "a" before "b"; control characters are
  // escaped, while the slash and U+2028 stay raw.
  EXPECT_EQ(json::write_compact_sorted(*doc), "{\"B\":\"\\u0001\\t/\u2028\",\"a\":{\"B\":null,\"z\":true},\"b\":1}");
}

TEST(JsonWrite, RoundTripThroughCodec) {
  json::Document doc;
  Sample s{"name", 3, std::string("n")};
  json::Value v = json::write(s, doc.GetAllocator());
  EXPECT_EQ(json::write_compact_sorted(v), R"({"count":3,"name":"name","note":"n"})");
  auto back = json::read<Sample>(v);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->note, "n");
}

}  // namespace

namespace {

TEST(JsonRead, RefusesNulBytesAndBadEncodingAnywhere) {
  struct Case {
    std::string input;
    std::string message;
  };
  // A NUL byte is refused even after a complete root, and a bad UTF-8 sequence is reported at the
  // column of its first byte, 22 after the 16-letter key.
  const std::vector<Case> cases = {
      {std::string("{}\0{", 4), "unexpected NUL byte at line 1 column 3"},
      {std::string("{\"a\":\"x\0\"}", 10), "unexpected NUL byte at line 1 column 8"},
      {"{\"a\":\"\xc3\x28\"}", "invalid encoding in string at line 1 column 7"},
      {"{\"a\":\"\xed\xa0\x80\"}", "invalid encoding in string at line 1 column 7"},
      {"{\"abcdefghijklmnop\":\"\xe2\x82\"}", "invalid encoding in string at line 1 column 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = json::parse(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
  // Valid multi-byte sequences after a long ASCII run are accepted and kept byte for byte.
  auto ok = json::parse("{\"long ascii prefix here\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\"}");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(std::string((*ok)["long ascii prefix here"].GetString()), "caf\xc3\xa9 \xf0\x9f\x98\x80");
}

}  // namespace

namespace {

TEST(JsonRead, RefusesSurrogateEscapesThatFormNoPair) {
  struct Case {
    std::string input;
    std::string message;  // empty: accepted
  };
  // The column points at the backslash of the offending escape; a high surrogate must be followed
  // by a low one, and an escaped backslash turns the next "u" into plain text.
  const std::vector<Case> cases = {
      {R"(["a\udc00b"])", "the surrogate pair in string is invalid at line 1 column 4"},
      {R"(["\ud83d\ude00", "x\uDFFF"])", "the surrogate pair in string is invalid at line 1 column 20"},
      {R"(["\ud83d\ude00"])", ""},
      {R"(["\\udc00"])", ""},
      {R"(["\\\udc00"])", "the surrogate pair in string is invalid at line 1 column 5"},
      {R"(["\ud800"])", "the surrogate pair in string is invalid at line 1 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = json::parse(c.input);
    if (c.message.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

}  // namespace
