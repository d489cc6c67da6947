/*
 * Tests that generated signing seeds differ from each other, survive copying unchanged and
 * round-trip through SigningKey, and that wipe clears a buffer.
 */
#include "crypto/signing_seed.hpp"
#include "crypto/secret.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "crypto/keys.hpp"

namespace {

using zz::crypto::SigningSeed;

TEST(SigningSeed, GeneratedSeedsAreFreshAndDeriveTheirKey) {
  const SigningSeed a = SigningSeed::generate();
  const SigningSeed b = SigningSeed::generate();
  EXPECT_NE(a.bytes(), b.bytes());
  EXPECT_NE(a.bytes(), (std::array<std::uint8_t, 32>{}));
  const SigningSeed copy = a;
  EXPECT_EQ(copy.bytes(), a.bytes());
  // Building a signing key from the seed bytes and serialising it must give back those same 32
  // bytes.
  EXPECT_EQ(zz::crypto::SigningKey::from_bytes(a.bytes()).to_bytes(), a.bytes());
}

TEST(SigningSeed, WipeZeroesEveryByte) {
  std::array<std::uint8_t, 5> bytes = {1, 2, 3, 4, 5};
  zz::crypto::wipe(bytes);
  // The value-initialised array supplies the expected zeros for all five places.
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 5>{}));
}

}  // namespace
