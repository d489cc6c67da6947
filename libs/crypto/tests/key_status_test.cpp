/*
 * Pins down each KeyStatus value: its position in the enum, whether it may still verify, its
 * machine and display names, and its JSON form, a string holding the lowercase name that must read
 * back to the same value. Reading accepts only those exact names; other capitalisations, unknown
 * words, the empty string and numbers all fail, with a message listing the allowed spellings.
 */
#include "crypto/key_status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json = zz::contracts::json;
using zz::crypto::KeyStatus;

namespace {

TEST(KeyStatus, NamesAndVerifyingRights) {
  struct Row {
    KeyStatus status;
    std::string name;
    std::string display;
    bool may_verify;
  };
  const std::vector<Row> rows = {
      {KeyStatus::Active, "active", "Active", true},
      {KeyStatus::Rotating, "rotating", "Rotating", true},
      {KeyStatus::Deprecated, "deprecated", "Deprecated", true},
      {KeyStatus::Revoked, "revoked", "Revoked", false},
      {KeyStatus::Compromised, "compromised", "Compromised", false},
      {KeyStatus::Destroyed, "destroyed", "Destroyed", false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    // Casting to size_t checks that the enumerators are declared in this table's order, Active
    // being 0 and Destroyed 5.
    EXPECT_EQ(static_cast<std::size_t>(row.status), i) << "declaration order";
    // Only Active, Rotating and Deprecated keep the right to verify.
    EXPECT_EQ(zz::crypto::may_verify(row.status), row.may_verify);
    EXPECT_EQ(zz::crypto::key_status_name(row.status), row.name);
    EXPECT_EQ(zz::crypto::key_status_display(row.status), row.display);

    json::Document doc;
    const json::Value written = json::write(row.status, doc.GetAllocator());
    ASSERT_TRUE(written.IsString());
    EXPECT_EQ(std::string(written.GetString()), row.name);
    auto read = json::read<KeyStatus>(written);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, row.status);
  }
}

TEST(KeyStatus, OtherSpellingsAreRefused) {
  const std::string expected_names =
      "expected one of `active`, `rotating`, `deprecated`, `revoked`, `compromised`, `destroyed`";
  // Each text is taken by value as a std::string, so the pointer from c_str() stays alive while
  // the StringRef below uses it.
  for (const std::string text : {"Active", "ACTIVE", "retired", ""}) {
    SCOPED_TRACE(text);
    auto read = json::read<KeyStatus>(json::Value(rapidjson::StringRef(text.c_str())));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, "unknown variant `" + text + "`, " + expected_names);
  }
  auto number = json::read<KeyStatus>(json::Value(1));
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error().message, "invalid type: integer `1`, expected a string");
}

}  // namespace
