#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "crypto/keys.hpp"
#include "sodium_init.hpp"

namespace zz::crypto {

namespace {

// The expanded secret key (seed followed by public key) derived from a seed;
// wipes itself when it goes out of scope.
struct ExpandedKey {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};

  explicit ExpandedKey(const std::array<std::uint8_t, 32>& seed) {
    detail::ensure_sodium();
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  }
  ~ExpandedKey() { sodium_memzero(secret_key.data(), secret_key.size()); }
  ExpandedKey(const ExpandedKey&) = delete;
  ExpandedKey& operator=(const ExpandedKey&) = delete;
};

}  // namespace

SigningKey SigningKey::generate() {
  detail::ensure_sodium();
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  SigningKey key = from_bytes(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

SigningKey SigningKey::from_bytes(const std::array<std::uint8_t, 32>& seed) {
  const ExpandedKey expanded(seed);
  return SigningKey(seed, VerifyingKey(expanded.public_key));
}

SigningKey::~SigningKey() { sodium_memzero(seed_.data(), seed_.size()); }

Signature SigningKey::sign(std::string_view message) const {
  const ExpandedKey expanded(seed_);
  Signature signature;
  const int result = crypto_sign_detached(signature.bytes.data(), nullptr,
                                          reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                          expanded.secret_key.data());
  if (result != 0) {
    // An unsigned record must never be stored as if it were signed.
    std::fputs("signature operation failed\n", stderr);
    std::abort();
  }
  return signature;
}

}  // namespace zz::crypto
