/*
 * Tests the Slug rules through Slug::validate, validate_slug, RegionId::validate and the JSON
 * codec for ProductId and Slug. Valid text must come back byte for byte. Invalid text must fail
 * with the InvalidIdentifier kind and the message of the first rule it breaks. The rules run in
 * this order: empty, length, character set, hyphen at either end, consecutive hyphens.
 */
#include "contracts/slug.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zz::contracts {
namespace {

TEST(Slug, AcceptsValidTextUnchanged) {
  // The 64-character string sits exactly on the length limit; the failure cases start refusing at
  // 65.
  const std::string cases[] = {"a", "vellari", "eu-west-1", "2025", "a-b-c", std::string(64, 'z')};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto slug = Slug::validate(text);
    // The streamed error text is evaluated only when the value is missing, so a wrongly refused
    // slug shows its reason.
    ASSERT_TRUE(slug.has_value()) << slug.error().text();
    EXPECT_EQ(slug->as_str(), text);
  }
}

TEST(Slug, FirstFailingRuleDecidesTheReason) {
  struct Case {
    std::string text;
    const char* message;
  };
  // These two messages are shared because several different inputs must stop at the same rule.
  const char* charset = "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens";
  const char* edge = "invalid Slug identifier: must not start or end with a hyphen";
  const Case cases[] = {
      {"", "invalid Slug identifier: must not be empty"},
      {std::string(65, 'a'), "invalid Slug identifier: must be at most 64 bytes, got 65"},
      // Length is checked before the characters.
      {std::string(70, '_'), "invalid Slug identifier: must be at most 64 bytes, got 70"},
      {"Vellari", charset},
      {"my_slug", charset},
      {"my.slug", charset},
      {"my slug", charset},
      {"caf\u00e9", charset},
      {std::string("a\0b", 3), charset},
      // Characters are checked before hyphen placement.
      {"-A", charset},
      {"-", edge},
      {"-abc", edge},
      {"abc-", edge},
      {"a--b", "invalid Slug identifier: must not contain consecutive hyphens"},
      {"a-b--c-d", "invalid Slug identifier: must not contain consecutive hyphens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The free function and a typed role are both run on each text, so they must agree on the
    // message.
    auto checked = validate_slug(c.text);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind(), CoreErrorKind::InvalidIdentifier);
    EXPECT_EQ(checked.error().text(), c.message);
    // Every slug role applies the same rules and the same kind word.
    auto region = RegionId::validate(c.text);
    // Only the text is compared for the role; the kind check above covers validate_slug alone.
    ASSERT_FALSE(region.has_value());
    EXPECT_EQ(region.error().text(), c.message);
  }
}

TEST(Slug, DebugFormShowsTheWholeText) {
  const std::string long_text(64, 'q');
  auto slug = Slug::validate(long_text);
  auto region = RegionId::validate("eu-west-1");
  // Both results are checked before being dereferenced. The 64-byte text shows that debug does not
  // shorten a slug at the length limit.
  ASSERT_TRUE(slug && region);
  EXPECT_EQ(slug->debug(), "Slug(" + long_text + ")");
  EXPECT_EQ(region->debug(), "RegionId(eu-west-1)");
}

TEST(Slug, VellariProductIsTheValidatedConstant) {
  EXPECT_EQ(vellari_product().as_str(), "vellari");
  // Comparing addresses checks that the accessor hands back one shared object on every call.
  EXPECT_EQ(&vellari_product(), &vellari_product());
}

TEST(SlugCodec, ReadRunsTheSlugRules) {
  json::Document doc;
  auto good = json::read<ProductId>(json::string_value("vellari", doc.GetAllocator()));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->as_str(), "vellari");
  const json::Value written = json::write(*good, doc.GetAllocator());
  EXPECT_EQ(std::string(written.GetString()), "vellari");

  auto bad = json::read<ProductId>(json::string_value("Vellari", doc.GetAllocator()));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message,
            "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens");

  // A non-string JSON value is refused by its type before any slug rule runs, and the message
  // names the JSON type and value.
  auto wrong_type = json::read<Slug>(json::Value(true));
  ASSERT_FALSE(wrong_type.has_value());
  EXPECT_EQ(wrong_type.error().message, "invalid type: boolean `true`, expected a string");
}

}  // namespace
}  // namespace zz::contracts
