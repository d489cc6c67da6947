#include "crypto/blake3.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.hpp"

namespace tc = zz::contracts;

namespace {

// Deterministic filler that is not periodic at chunk or block sizes.
std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
  return out;
}

TEST(Blake3, MatchesTheReferenceProgram) {
  // Sizes around the 64-byte block and 1024-byte chunk boundaries, and one
  // large enough for a multi-level tree.
  const std::vector<std::size_t> sizes = {0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 2049, 8193, 1 << 20};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string input = pattern(size);
    const tc::ContentHash hash = zz::crypto::blake3_hash(input);
    EXPECT_EQ(hash.algorithm, tc::HashAlgorithm::Blake3);
    EXPECT_EQ(hash.to_hex(), zz::crypto::testing::b3sum_of(input));
  }
}

TEST(Blake3, ByteAndTextOverloadsAgree) {
  const std::string text = "canonical bytes";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(zz::crypto::blake3_hash(bytes), zz::crypto::blake3_hash(text));
  EXPECT_EQ(zz::crypto::blake3_hash(text).to_string(), "blake3:" + zz::crypto::testing::b3sum_of(text));
}

}  // namespace
