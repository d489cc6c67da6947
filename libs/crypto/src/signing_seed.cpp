#include "crypto/signing_seed.hpp"

#include <sodium.h>

#include "sodium_init.hpp"

namespace tandrel_crypto {

SigningSeed::~SigningSeed() { wipe(bytes_); }

SigningSeed SigningSeed::generate() {
  detail::ensure_sodium();
  std::array<std::uint8_t, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  SigningSeed seed(bytes);
  wipe(bytes);
  return seed;
}

void wipe(std::span<std::uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

}  // namespace tandrel_crypto
