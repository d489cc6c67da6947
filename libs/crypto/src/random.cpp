/*
 * Fills a caller's buffer with random bytes from libsodium, initialising it first.
 */
#include "crypto/random.hpp"

#include <sodium.h>

#include "sodium_init.hpp"

namespace zz::crypto {

void random_bytes(std::span<std::uint8_t> out) {
  detail::ensure_sodium();
  if (!out.empty()) randombytes_buf(out.data(), out.size());
}

}  // namespace zz::crypto
