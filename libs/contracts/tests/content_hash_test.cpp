/*
 * Exercises ContentHash::from_str, which turns 'algorithm:hex' text into an algorithm tag and a
 * 32-byte digest, along with the helpers that turn it back into text. Successful parses are
 * checked byte by byte and through to_hex and to_string. Failed parses are checked by CoreError
 * kind and exact text, which shows which check fires first. Equality, the free to_hex and
 * hash_algorithm_name helpers, and the JSON codec, which reports from_str's error text, come last.
 */
#include "contracts/content_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zz::contracts {
namespace {

// Uses every hex letter so case handling shows. Read as pairs its bytes start 00, 11, 22, so
// digest[5] is 0x55, and the last pair "10" makes digest[31] 0x10.
const std::string digest_hex = "00112233445566778899aabbccddeeff0123456789abcdeffedcba9876543210";

// Only a to f are raised, which is enough because it is only given hex digits.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

TEST(ContentHashParse, AcceptsEitherCaseAndWritesLowerCase) {
  struct Case {
    std::string input;
    HashAlgorithm algorithm;
    const char* name;
  };
  const Case cases[] = {
      {"blake3:" + digest_hex, HashAlgorithm::Blake3, "blake3"},
      {"blake3:" + upper(digest_hex), HashAlgorithm::Blake3, "blake3"},
      {"sha256:" + upper(digest_hex), HashAlgorithm::Sha256, "sha256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto hash = ContentHash::from_str(c.input);
    // The error text is streamed only when the assertion fails, so error() is never read from a
    // result that holds a value.
    ASSERT_TRUE(hash.has_value()) << hash.error().text();
    EXPECT_EQ(hash->algorithm, c.algorithm);
    EXPECT_EQ(hash->digest[0], 0x00);
    EXPECT_EQ(hash->digest[5], 0x55);
    EXPECT_EQ(hash->digest[31], 0x10);
    // Upper-case input still prints back in lower case, so the text form is canonical.
    EXPECT_EQ(hash->to_hex(), digest_hex);
    EXPECT_EQ(hash->to_string(), std::string(c.name) + ":" + digest_hex);
  }
}

TEST(ContentHashParse, ReportsEachFaultInOrder) {
  struct Case {
    std::string input;
    CoreErrorKind kind;
    std::string message;
  };
  // hex63 and hex62 fall one and two digits short; hex62 leaves room for a two-byte character or a
  // two-character bad pair to bring the digest back to 64 bytes.
  const std::string hex63 = digest_hex.substr(0, 63);
  const std::string hex62 = digest_hex.substr(0, 62);
  const auto validation = CoreErrorKind::Validation;
  const auto unknown = CoreErrorKind::UnknownAlgorithm;
  // As the cases show, text without a colon is quoted back with quote, backslash and tab escaped.
  // The algorithm name must match exactly in lower case and is judged before the digest. The
  // digest must be 64 bytes long. Then the first bad pair is quoted, with signs, spaces and colons
  // all refused and a newline escaped. A pair whose boundary splits a multi-byte character gives
  // the non-ASCII message instead.
  const Case cases[] = {
      {"", validation, "validation failed: content hash must be 'algorithm:hex', got \"\""},
      {"blake3" + digest_hex, validation,
       "validation failed: content hash must be 'algorithm:hex', got \"blake3" + digest_hex + "\""},
      {"a\"b\\c\td", validation, "validation failed: content hash must be 'algorithm:hex', got \"a\\\"b\\\\c\\td\""},
      {"md5:" + digest_hex, unknown, "unknown or rejected algorithm: md5"},
      // The algorithm is judged before the digest.
      {"md5:xyz", unknown, "unknown or rejected algorithm: md5"},
      {"BLAKE3:" + digest_hex, unknown, "unknown or rejected algorithm: BLAKE3"},
      {":" + digest_hex, unknown, "unknown or rejected algorithm: "},
      {"blake3:" + hex63, validation, "validation failed: content hash digest must be 64 hex characters, got 63"},
      {"blake3:" + digest_hex + "0", validation,
       "validation failed: content hash digest must be 64 hex characters, got 65"},
      {"blake3:", validation, "validation failed: content hash digest must be 64 hex characters, got 0"},
      // Length counts bytes: 62 digits and one two-byte letter make 64.
      {"blake3:" + hex62 + "\u00e9", validation, "validation failed: invalid hex in content hash: \"\u00e9\""},
      {"blake3:+5" + hex62, validation, "validation failed: invalid hex in content hash: \"+5\""},
      {"blake3:" + hex62.substr(0, 10) + "-1" + hex62.substr(10), validation,
       "validation failed: invalid hex in content hash: \"-1\""},
      {"blake3:" + hex62.substr(0, 20) + "0g" + hex62.substr(20), validation,
       "validation failed: invalid hex in content hash: \"0g\""},
      {"blake3:" + hex62 + " 1", validation, "validation failed: invalid hex in content hash: \" 1\""},
      {"sha256:" + hex62 + "\n0", validation, "validation failed: invalid hex in content hash: \"\\n0\""},
      {"blake3:" + digest_hex.substr(0, 30) + ":0" + digest_hex.substr(32), validation,
       "validation failed: invalid hex in content hash: \":0\""},
      // A pair boundary inside a multi-byte character.
      {"blake3:a\u00e9" + digest_hex.substr(0, 61), validation, "validation failed: content hash digest is not ASCII"},
      {"blake3:" + hex62.substr(0, 60) + "a\u20ac", validation, "validation failed: content hash digest is not ASCII"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto hash = ContentHash::from_str(c.input);
    ASSERT_FALSE(hash.has_value());
    EXPECT_EQ(hash.error().kind(), c.kind);
    EXPECT_EQ(hash.error().text(), c.message);
  }
}

// Equality compares the parsed algorithm and bytes, not the input text, so hex case does not
// matter but the algorithm and every digest bit do.
TEST(ContentHash, EqualityNeedsTheSameAlgorithmAndDigest) {
  auto blake3 = ContentHash::from_str("blake3:" + digest_hex);
  auto blake3_upper = ContentHash::from_str("blake3:" + upper(digest_hex));
  auto sha256 = ContentHash::from_str("sha256:" + digest_hex);
  ASSERT_TRUE(blake3 && blake3_upper && sha256);
  EXPECT_EQ(*blake3, *blake3_upper);
  EXPECT_NE(*blake3, *sha256);
  ContentHash other = *blake3;
  // Flipping the low bit of the last byte is the smallest possible change to the digest.
  other.digest[31] ^= 1;
  EXPECT_NE(*blake3, other);
}

TEST(ContentHash, HexOfBytes) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xf0, 0xff, 0x5a};
  EXPECT_EQ(to_hex(bytes, sizeof bytes), "000ff0ff5a");
  EXPECT_EQ(to_hex(bytes, 0), "");
  EXPECT_EQ(hash_algorithm_name(HashAlgorithm::Blake3), "blake3");
  EXPECT_EQ(hash_algorithm_name(HashAlgorithm::Sha256), "sha256");
  // A default-constructed ContentHash renders with the Blake3 name and 64 zero digits.
  EXPECT_EQ(ContentHash{}.to_string(), "blake3:" + std::string(64, '0'));
}

TEST(ContentHashCodec, RoundTripsThroughJson) {
  json::Document doc;
  // The codec accepts upper-case hex as from_str does and writes the lower-case text form.
  auto read = json::read<ContentHash>(json::string_value("sha256:" + upper(digest_hex), doc.GetAllocator()));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->algorithm, HashAlgorithm::Sha256);
  EXPECT_EQ(std::string(json::write(*read, doc.GetAllocator()).GetString()), "sha256:" + digest_hex);
}

TEST(ContentHashCodec, RefusesWithTheErrorText) {
  json::Document doc;
  struct Case {
    json::Value value;
    std::string message;
  };
  // Codec errors carry the same text as from_str's CoreError, while a non-string JSON value fails
  // with a type message instead.
  Case cases[] = {
      {json::string_value("md5:00", doc.GetAllocator()), "unknown or rejected algorithm: md5"},
      {json::string_value("blake3:00", doc.GetAllocator()),
       "validation failed: content hash digest must be 64 hex characters, got 2"},
      {json::Value(7), "invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto read = json::read<ContentHash>(c.value);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.message);
  }
}

}  // namespace
}  // namespace zz::contracts
