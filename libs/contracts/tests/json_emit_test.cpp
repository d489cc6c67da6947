#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/ids.hpp"
#include "contracts/json.hpp"

namespace zz::contracts::json {
namespace {

// Documents covering every kind of value, nesting, empty containers and the
// escapes the writer makes.
const std::vector<std::string> documents = {
    R"({})",
    R"([])",
    R"({"a":[],"b":{},"c":[{}],"d":[[],[1]]})",
    R"({"n":null,"t":true,"f":false,"u":18446744073709551615,"i":-9223372036854775808,"z":0})",
    R"({"d":1.5,"e":-2.25e-7,"big":1e300})",
    R"({"s":"quote \" backslash \\ tab \t nl \n cr \r ctl \u0001 del \u007f","u":"\u00e9\u2026\ud83d\ude00"})",
    R"([{"id":"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36","tags":["x","y"],"inner":{"deep":[1,[2,[3]]]}}])",
    R"("just a string")",
    R"(42)",
};

TEST(JsonEmit, PrettyTextFromEventsEqualsThePrettyFormOfTheBuiltValue) {
  for (const std::string& text : documents) {
    SCOPED_TRACE(text);
    auto doc = parse(text);
    ASSERT_TRUE(doc) << doc.error().message;
    PrettyTextEmitter out(16);
    emit_value(*doc, out);
    EXPECT_EQ(out.take(), write_pretty(*doc));
  }
}

TEST(JsonEmit, ValueBuilderRebuildsTheSameValue) {
  for (const std::string& text : documents) {
    SCOPED_TRACE(text);
    auto doc = parse(text);
    ASSERT_TRUE(doc) << doc.error().message;
    Document scratch;
    ValueBuilder builder(scratch.GetAllocator());
    emit_value(*doc, builder);
    const Value rebuilt = builder.take();
    EXPECT_EQ(write_pretty(rebuilt), write_pretty(*doc));
    EXPECT_TRUE(rebuilt == *doc);
  }
}

TEST(JsonEmit, PrettyTextEmitterReusesTheBufferItIsGiven) {
  std::string buffer = "old text that must not survive";
  buffer.reserve(4096);
  const char* memory = buffer.data();
  PrettyTextEmitter out(std::move(buffer), 1024);
  ObjectEmitter object(out);
  object.field("a", std::uint64_t{1}).nullable("b", std::optional<std::string>{}).optional("c", std::optional<bool>{});
  object.end();
  const std::string text = out.take();
  EXPECT_EQ(text, "{\n  \"a\": 1,\n  \"b\": null\n}");
  EXPECT_EQ(text.data(), memory);
}

// What the emitter left behind as it grew, as seen by its discard hook.
std::vector<std::string> left_behind;

TEST(JsonEmit, PrettyTextEmitterHandsEveryOutgrownBlockToItsDiscard) {
  left_behind.clear();
  std::string buffer = "secret text read earlier";
  const auto discard = [](std::string& old) {
    left_behind.push_back(old);
    old.assign(old.size(), '\0');
  };
  PrettyTextEmitter out(std::move(buffer), 64, discard);
  ASSERT_EQ(left_behind.size(), 1u);
  EXPECT_EQ(left_behind[0], "");  // the buffer's text is dropped before it moves
  std::vector<std::string> words;
  for (int i = 0; i < 200; ++i) words.push_back("word-" + std::to_string(i) + "\n\x01");
  emit(words, out);
  const std::string text = out.take();
  Document scratch;
  EXPECT_EQ(text, write_pretty(write(words, scratch.GetAllocator())));
  ASSERT_GT(left_behind.size(), 2u);
  // Each block it left held the start of the text, and was the whole text so far.
  for (std::size_t i = 1; i < left_behind.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text.compare(0, left_behind[i].size(), left_behind[i]), 0);
  }
}

// A codec with only a `write`: emit() builds it in the scratch pool and replays it.
struct OnlyWrites {
  std::vector<std::string> words;
};

}  // namespace

template <>
struct Codec<OnlyWrites> {
  static Value write(const OnlyWrites& v, Allocator& alloc) {
    return ObjectBuilder(alloc).field("words", v.words).field("count", std::uint64_t{v.words.size()}).build();
  }
};

namespace {

TEST(JsonEmit, CodecsWithoutEmitAreBuiltAndReplayed) {
  // Large enough to outgrow the scratch pool's first block on the stack.
  const OnlyWrites big{std::vector<std::string>(2000, std::string(40, 'w'))};
  for (const OnlyWrites& value : {OnlyWrites{}, OnlyWrites{{"a", "b"}}, big}) {
    SCOPED_TRACE(value.words.size());
    PrettyTextEmitter out;
    emit(std::vector<OnlyWrites>{value, value}, out);
    Document scratch;
    EXPECT_EQ(out.take(), write_pretty(write(std::vector<OnlyWrites>{value, value}, scratch.GetAllocator())));
  }
}

TEST(JsonEmit, StreamedIdsAreTheirTextForms) {
  const auto uuid = Uuid::parse("6B0D5C8A-9F3E-4A17-8B52-1C4E7D9A0F36");
  ASSERT_TRUE(uuid);
  PrettyTextEmitter out;
  emit(*uuid, out);
  EXPECT_EQ(out.take(), "\"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36\"");
}

TEST(JsonParseInPlace, AcceptsAndRefusesWhatParseDoes) {
  struct Case {
    std::string text;
    bool same_message;  // no escape before the fault, so even the position agrees
  };
  const std::vector<Case> cases = {
      {R"({"a": [1, 2, {"b": "c"}]})", true},
      {R"({"escaped": "line\nbreak", "x": 1})", true},
      {"{\"a\": 1,\n \"b\": }", true},
      {"[1, 2", true},
      {std::string("{\"a\": \"\xff\"}"), true},
      {std::string("{\"a\"\0: 1}", 9), true},
      {R"(["\udc00"])", true},
      {R"(["\ud83d\ude00", "\udc00"])", true},
      {std::string(200, '[') + std::string(200, ']'), true},
      {"", true},
      {"{\"a\": \"x\\ny\",\n\"b\": ?}", false},
      // Cut off inside a multi-byte sequence at the very end: the encoding
      // check must not look past the text for the missing bytes, and the
      // refusal is worded from the original text even after an escape.
      {std::string(32, ' ') + "\"99t_&d\xf3", true},
      {std::string(32, ' ') + "[\"\xe2\x82", true},
      {std::string(32, ' ') + "[\"x\\ny\", \"\xf0\x9f\x98", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto expected = parse(c.text);
    std::string copy = c.text;
    auto in_place = parse_in_place(copy);
    ASSERT_EQ(in_place.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(write_pretty(*in_place), write_pretty(*expected));
    } else if (c.same_message) {
      EXPECT_EQ(in_place.error().message, expected.error().message);
    } else {
      const auto reason = [](const std::string& m) { return m.substr(0, m.find(" at line")); };
      EXPECT_EQ(reason(in_place.error().message), reason(expected.error().message));
      EXPECT_NE(in_place.error().message, expected.error().message);
    }
  }
}

}  // namespace
}  // namespace zz::contracts::json
