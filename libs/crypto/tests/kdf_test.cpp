/*
 * Checks the two key derivation functions against fixed expected outputs and against their
 * refusals. hkdf_sha256 fills an output span whose size sets the derived length, and
 * hkdf_error_text turns its error into text. argon2id fills its output span from a password, a
 * salt and an Argon2idParams value, and its error carries its own text(). Both refusal tests
 * prefill the output with 0xAA and then expect it zeroed, so a refused call must leave no earlier
 * or partial bytes behind.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "contracts/hex.hpp"
#include "crypto/argon2id.hpp"
#include "crypto/hkdf.hpp"

namespace {

// Copies the characters as raw bytes, with no terminator added.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The buffer gets half as many bytes as there are digits, so 26 digits give 13 bytes;
// decode_hex_pairs signals a problem by returning a value, which is why an empty result is
// expected.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out(hex.size() / 2);
  EXPECT_FALSE(zz::contracts::decode_hex_pairs(hex, out).has_value());
  return out;
}

std::string hex_of(std::span<const std::uint8_t> bytes) { return zz::contracts::to_hex(bytes.data(), bytes.size()); }

TEST(HkdfTest, MatchesTheReferenceVectors) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> salt;
    std::vector<std::uint8_t> ikm;
    std::vector<std::uint8_t> info;
    std::size_t length;
    std::string expected;
  };
  // RFC 5869 test cases 1 and 3: two output blocks, with and without salt.
  const std::vector<Case> cases = {
      {"salted", from_hex("000102030405060708090a0b0c"), std::vector<std::uint8_t>(22, 0x0b),
       from_hex("f0f1f2f3f4f5f6f7f8f9"), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"no salt, no info", {}, std::vector<std::uint8_t>(22, 0x0b), {}, 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
      {"one block", {}, std::vector<std::uint8_t>(22, 0x0b), {}, 7, "8da4e775a563c1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The requested length picks the number of 32-byte SHA-256 blocks: 42 bytes needs two and 7
    // fits in one. The 7-byte case expects the first 14 digits of the 42-byte no-salt result, so a
    // shorter output is a prefix of a longer one.
    std::vector<std::uint8_t> out(c.length);
    ASSERT_TRUE(zz::crypto::hkdf_sha256(c.salt, c.ikm, c.info, out).has_value());
    EXPECT_EQ(hex_of(out), c.expected);
  }
}

TEST(HkdfTest, RefusesMoreThan255Blocks) {
  const std::vector<std::uint8_t> ikm(32, 1);
  // 255 blocks of 32 bytes, 8160 bytes, is the largest output that is accepted.
  std::vector<std::uint8_t> longest(255 * 32);
  EXPECT_TRUE(zz::crypto::hkdf_sha256({}, ikm, {}, longest).has_value());
  // One byte more, 8161, is refused; the 0xAA fill lets the last check show that the refusal
  // zeroes the whole buffer instead of leaving it untouched.
  std::vector<std::uint8_t> too_long(255 * 32 + 1, 0xAA);
  auto result = zz::crypto::hkdf_sha256({}, ikm, {}, too_long);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(zz::crypto::hkdf_error_text(result.error()), "requested output is too long");
  EXPECT_EQ(too_long, std::vector<std::uint8_t>(too_long.size(), 0));
}

// Small costs keep the property tests fast; 64 KiB with one pass and one lane is still above the
// floor that the 4 KiB refusal case hits.
constexpr zz::crypto::Argon2idParams small_params{.memory_kib = 64, .iterations = 1, .lanes = 1};

TEST(Argon2idTest, MatchesTheReferenceTool) {
  // Computed once with the argon2 command-line tool:
  //   echo -n "correct horse battery staple" | argon2 vellari-salt-016 -id -v 13 -t 2 -k 19456 -p 1 -l 32
  std::array<std::uint8_t, 32> out{};
  // These must match the -t, -k and -p options of the command above for the digest to agree.
  const zz::crypto::Argon2idParams params{.memory_kib = 19456, .iterations = 2, .lanes = 1};
  auto result = zz::crypto::argon2id(bytes_of("correct horse battery staple"), bytes_of("vellari-salt-016"),
                                         params, out);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(hex_of(out), "b1641eafa76eb59e5e06a38b842e322c2ddb0da23933a781e99a981e9180420f");
}

TEST(Argon2idTest, AcceptsAnEmptyPasswordAndDependsOnEveryInput) {
  std::array<std::uint8_t, 32> empty{};
  std::array<std::uint8_t, 32> other_salt{};
  std::array<std::uint8_t, 32> other_password{};
  ASSERT_TRUE(zz::crypto::argon2id({}, bytes_of("12345678"), small_params, empty).has_value());
  // This salt differs from the first only in its last byte.
  ASSERT_TRUE(zz::crypto::argon2id({}, bytes_of("12345679"), small_params, other_salt).has_value());
  ASSERT_TRUE(zz::crypto::argon2id(bytes_of("x"), bytes_of("12345678"), small_params, other_password).has_value());
  // An all-zero output would make the inequality checks below meaningless, so it is ruled out
  // first.
  EXPECT_NE(empty, (std::array<std::uint8_t, 32>{}));
  EXPECT_NE(empty, other_salt);
  EXPECT_NE(empty, other_password);
}

TEST(Argon2idTest, RefusalsCarryTheirReason) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> salt;
    zz::crypto::Argon2idParams params;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty salt", {}, small_params, "salt is too short"},
      {"7-byte salt", bytes_of("1234567"), small_params, "salt is too short"},
      {"no passes", bytes_of("12345678"), {.memory_kib = 64, .iterations = 0, .lanes = 1}, "time cost is too small"},
      {"too little memory", bytes_of("12345678"), {.memory_kib = 4, .iterations = 1, .lanes = 1},
       "memory cost is too small"},
      {"no lanes", bytes_of("12345678"), {.memory_kib = 64, .iterations = 1, .lanes = 0}, "too few lanes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 32> out;
    out.fill(0xAA);
    auto result = zz::crypto::argon2id(bytes_of("passphrase"), c.salt, c.params, out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.expected);
    EXPECT_EQ(out, (std::array<std::uint8_t, 32>{}));
  }
}

}  // namespace
