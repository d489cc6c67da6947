/*
 * Tests Uuid::parse across its accepted text forms, the exact reason it gives for each rejection,
 * and v4 generation. It then tests the typed identifiers wrapped around a Uuid: from_str errors
 * that name the type, the shortened debug form, value ordering, and the JSON codecs, which report
 * the parser's reason. Every parse is compared through to_string against one canonical lower-case
 * hyphenated form.
 */
#include "contracts/ids.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zz::contracts {
namespace {

// The lower-case hyphenated text that every accepted input form must print back as.
constexpr const char* canonical = "6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36";

TEST(UuidParse, AcceptsEveryStandardFormAsTheSameValue) {
  struct Case {
    const char* text;
  };
  // Hex digits may be in any case, even mixed, in the hyphenated, simple, braced and urn:uuid
  // forms.
  const Case cases[] = {
      {"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36"},
      {"6B0D5C8A-9F3E-4A17-8B52-1C4E7D9A0F36"},
      {"6b0d5c8a9f3e4a178b521c4e7d9a0f36"},
      {"6B0d5c8A9f3e4a178b521C4e7d9a0f36"},
      {"{6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36}"},
      {"urn:uuid:6b0d5c8a-9f3e-4a17-8B52-1c4e7d9a0f36"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Uuid::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->to_string(), canonical);
  }
}

TEST(UuidParse, BytesFollowTheTextInOrder) {
  auto parsed = Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
  ASSERT_TRUE(parsed.has_value());
  // The text pairs 00, 11, … ff make byte i equal i * 0x11, so any reordering of the bytes would
  // fail here.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(parsed->bytes[i], i * 0x11) << i;
}

// Positions are 1-based byte offsets into the whole input; groups count from 0.
TEST(UuidParse, ReportsWhyTextIsRejected) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // As the cases show, plain text of the wrong size fails on length, and a bad character fails
  // before any group check, counted from the start of the whole input including braces or prefix.
  // Unbalanced braces fail at the first brace, and an upper-case prefix fails at its first letter.
  // Group count is judged before group lengths, which must be 8-4-4-4-12. A non-ASCII character is
  // shown whole.
  const Case cases[] = {
      {"", "invalid length: found 0"},
      {"6b0d5c8a9f3e4a178b521c4e7d9a0f3", "invalid length: found 31"},
      {"6b0d5c8a9f3e4a178b521c4e7d9a0f36abcd", "invalid length: found 36"},
      {"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f3g", "invalid character: found `g` at 36"},
      {"{6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f3g}", "invalid character: found `g` at 37"},
      {"urn:uuid:6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f3g", "invalid character: found `g` at 45"},
      {"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36 ", "invalid character: found ` ` at 37"},
      {" 6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36", "invalid character: found ` ` at 1"},
      {"6b0d5c8a-9f3e-4a17-8b52-1c4\u00e97d9a0f36", "invalid character: found `\u00e9` at 28"},
      {"{6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36", "invalid character: found `{` at 1"},
      {"URN:UUID:6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36", "invalid character: found `U` at 1"},
      {"urn:uuid:{6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36}", "invalid character: found `{` at 10"},
      {"6b0d5c8a_9f3e_4a17_8b52_1c4e7d9a0f36", "invalid character: found `_` at 9"},
      {"6b0d5c8a-9f3e-4a17-8b521c4e7d9a0f36", "invalid group count: expected 5, found 4"},
      {"6b0d5c8a-9f3e-4a17-8b52-1c4e-7d9a0f36", "invalid group count: expected 5, found 6"},
      {"{6b0d5c8a9f3e4a178b521c4e7d9a0f36}", "invalid group count: expected 5, found 1"},
      {"{}", "invalid group count: expected 5, found 1"},
      {"6b0d5c8a9-f3e-4a17-8b52-1c4e7d9a0f36", "invalid group length in group 0: expected 8, found 9"},
      {"6b0d5c8a--9f3e-4a17-8b521c4e7d9a0f36", "invalid group length in group 1: expected 4, found 0"},
      {"6b0d5c8a-9f3e-4a17-8b5-21c4e7d9a0f36", "invalid group length in group 3: expected 4, found 3"},
      {"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f3", "invalid group length in group 4: expected 12, found 11"},
      {"{6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f361}", "invalid group length in group 4: expected 12, found 13"},
      {"urn:uuid:6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f3", "invalid group length in group 4: expected 12, found 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Uuid::parse(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.reason);
  }
}

TEST(UuidParse, ShowsAnUndecodableByteAsTheReplacementCharacter) {
  auto parsed = Uuid::parse(std::string("6b0d5c8a\xff"));
  ASSERT_FALSE(parsed.has_value());
  // A byte that is not valid UTF-8 is shown as the replacement character, at its own byte offset.
  EXPECT_EQ(parsed.error(), "invalid character: found `\uFFFD` at 9");
}

TEST(UuidGenerate, IsVersionFourWithTheStandardVariant) {
  std::set<std::string> seen;
  // In each of 64 ids, text[14] holds the version digit and text[19] the variant digit, which must
  // be 8, 9, a or b. Every id must also parse again, and the set must end with 64 distinct texts.
  for (int i = 0; i < 64; ++i) {
    const std::string text = Uuid::new_v4().to_string();
    SCOPED_TRACE(text);
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
    EXPECT_TRUE(Uuid::parse(text).has_value());
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Id, FromStrNamesTheKindWordInItsError) {
  // from_str turns the parser's reason into an InvalidIdentifier error whose text names the
  // identifier type.
  auto tenant = TenantId::from_str("6b0d5c8a9f");
  ASSERT_FALSE(tenant.has_value());
  EXPECT_EQ(tenant.error().kind(), CoreErrorKind::InvalidIdentifier);
  EXPECT_EQ(tenant.error().text(), "invalid TenantId identifier: invalid length: found 10");

  auto pseudonym = Pseudonym::from_str("{6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36");
  ASSERT_FALSE(pseudonym.has_value());
  EXPECT_EQ(pseudonym.error().text(), "invalid Pseudonym identifier: invalid character: found `{` at 1");
}

TEST(Id, DebugFormShowsOnlyTheFirstEightDigits) {
  auto id = WorkspaceId::from_str(canonical);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->to_string(), canonical);
  // The debug form keeps only the first eight hex digits and an ellipsis; from_uuid moves the same
  // value into another id type.
  EXPECT_EQ(id->debug(), "WorkspaceId(6b0d5c8a\u2026)");
  EXPECT_EQ(IdentityId::from_uuid(id->uuid()).debug(), "IdentityId(6b0d5c8a\u2026)");
}

TEST(Id, GeneratedIdentifiersDiffer) { EXPECT_NE(TenantId::generate(), TenantId::generate()); }

TEST(Id, OrdersByValue) {
  // Ids order by their 128-bit value, so ...0001 sorts before ...0100, and the simple form equals
  // the hyphenated one.
  auto low = PolicyId::from_str("00000000-0000-4000-8000-000000000001");
  auto high = PolicyId::from_str("00000000-0000-4000-8000-000000000100");
  auto same = PolicyId::from_str("00000000000040008000000000000100");
  ASSERT_TRUE(low && high && same);
  EXPECT_LT(*low, *high);
  EXPECT_EQ(*high, *same);
}

TEST(UuidCodec, ReadsAnyTextFormAndWritesTheHyphenatedForm) {
  json::Document doc;
  // A braced upper-case input is read and then written back in the canonical form.
  auto read = json::read<TenantId>(json::string_value("{6B0D5C8A-9F3E-4A17-8B52-1C4E7D9A0F36}", doc.GetAllocator()));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  const json::Value written = json::write(*read, doc.GetAllocator());
  ASSERT_TRUE(written.IsString());
  EXPECT_EQ(std::string(written.GetString()), canonical);
}

TEST(UuidCodec, RefusesWithTheParserReason) {
  json::Document doc;
  struct Case {
    json::Value value;
    const char* message;
  };
  // The plain Uuid codec and the IdentityId codec give the same messages: the parser's reason
  // prefixed with "UUID parsing failed: ", or a type message for non-strings including null.
  Case cases[] = {
      {json::string_value("6b0d5c8a", doc.GetAllocator()), "UUID parsing failed: invalid length: found 8"},
      {json::string_value("6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f3x", doc.GetAllocator()),
       "UUID parsing failed: invalid character: found `x` at 36"},
      {json::Value(5), "invalid type: integer `5`, expected a UUID string"},
      {json::Value(rapidjson::kNullType), "invalid type: null, expected a UUID string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto read = json::read<Uuid>(c.value);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.message);
    auto id = json::read<IdentityId>(c.value);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().message, c.message);
  }
}

}  // namespace
}  // namespace zz::contracts
