/*
 * Hashes a byte span, or a string's characters, with BLAKE3 in one pass and tags the digest as
 * BLAKE3.
 */
#include "crypto/blake3.hpp"

#include <blake3.h>

namespace zz::crypto {

zz::contracts::ContentHash blake3_hash(std::span<const std::uint8_t> bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  zz::contracts::ContentHash hash;
  hash.algorithm = zz::contracts::HashAlgorithm::Blake3;
  // The digest array's size sets how many output bytes are produced.
  blake3_hasher_finalize(&hasher, hash.digest.data(), hash.digest.size());
  return hash;
}

zz::contracts::ContentHash blake3_hash(std::string_view bytes) {
  // Reads the characters as bytes, so equal data gives the same hash through either overload.
  return blake3_hash(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace zz::crypto
