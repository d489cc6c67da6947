#include "crypto/secret.hpp"

#include <sodium.h>

#include <utility>

namespace tandrel_crypto {

void wipe(std::span<std::uint8_t> bytes) {
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
}

// Moving a vector hands over its buffer; the buffer this one held until now
// is wiped first.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe(bytes_);
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

}  // namespace tandrel_crypto
