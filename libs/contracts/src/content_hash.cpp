/*
 * Parses and prints content hashes in the text form "algorithm:hex" and carries that form through
 * JSON. hash_algorithm_name gives the same names that from_str accepts, so to_string's output
 * reads back through from_str. The codec reads a JSON string through from_str and writes
 * to_string's text.
 */
#include "contracts/content_hash.hpp"

#include "contracts/hex.hpp"
#include "contracts/quote.hpp"

namespace zz::contracts {
namespace {

constexpr std::size_t digest_hex_length = 64;

}  // namespace

std::string_view hash_algorithm_name(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::Blake3: return "blake3";
    case HashAlgorithm::Sha256: return "sha256";
  }
  // Reached only for a value outside both enumerators, which is then named "blake3".
  return "blake3";
}

std::expected<ContentHash, CoreError> ContentHash::from_str(std::string_view text) {
  // The split is at the first colon, so "sha256:ab:cd" keeps "ab:cd" as digest text, which then
  // fails the length or hex check.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(CoreError::validation("content hash must be 'algorithm:hex', got " + quoted_form(text)));
  }
  const std::string_view name = text.substr(0, colon);
  const std::string_view hex = text.substr(colon + 1);

  ContentHash hash;
  if (name == "blake3") {
    hash.algorithm = HashAlgorithm::Blake3;
  } else if (name == "sha256") {
    hash.algorithm = HashAlgorithm::Sha256;
  } else {
    return std::unexpected(CoreError::unknown_algorithm(std::string(name)));
  }

  // Length counts bytes before decoding, so 64 bytes of non-ASCII text pass here and are then
  // reported as not ASCII.
  if (hex.size() != digest_hex_length) {
    return std::unexpected(CoreError::validation("content hash digest must be 64 hex characters, got " +
                                                 std::to_string(hex.size())));
  }
  if (const auto fault = decode_hex_pairs(hex, hash.digest)) {
    if (fault->kind == HexFault::Kind::NotAscii) {
      return std::unexpected(CoreError::validation("content hash digest is not ASCII"));
    }
    return std::unexpected(CoreError::validation("invalid hex in content hash: " + quoted_form(fault->pair)));
  }
  return hash;
}

std::string ContentHash::to_string() const { return std::string(hash_algorithm_name(algorithm)) + ":" + to_hex(); }

std::string ContentHash::to_hex() const { return zz::contracts::to_hex(digest.data(), digest.size()); }


}  // namespace zz::contracts

namespace zz::contracts::json {

Read<ContentHash> Codec<ContentHash>::read(const Value& v) {
  auto text = ZZ_TRY(Codec<std::string>::read(v));
  return ZZ_TRY(ContentHash::from_str(text));
}

Value Codec<ContentHash>::write(const ContentHash& h, Allocator& alloc) { return string_value(h.to_string(), alloc); }

}  // namespace zz::contracts::json
