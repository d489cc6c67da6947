/*
 * Creates random 32-byte signing seeds and wipes both the seed and the temporary buffer when done.
 */
#include "crypto/signing_seed.hpp"

#include "crypto/random.hpp"
#include "crypto/secret.hpp"

namespace zz::crypto {

SigningSeed::~SigningSeed() { wipe(bytes_); }

SigningSeed SigningSeed::generate() {
  std::array<std::uint8_t, 32> bytes{};
  random_bytes(bytes);
  SigningSeed seed(bytes);
  wipe(bytes);
  return seed;
}

}  // namespace zz::crypto
