#include "contracts/content_hash.hpp"

#include "contracts/quote.hpp"

namespace tandrel_contracts {
namespace {

constexpr std::size_t digest_hex_length = 64;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether `index` falls between two characters rather than inside one.
bool is_char_boundary(std::string_view text, std::size_t index) {
  return index == 0 || index >= text.size() || !is_utf8_continuation(text[index]);
}

}  // namespace

std::string_view hash_algorithm_name(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::Blake3: return "blake3";
    case HashAlgorithm::Sha256: return "sha256";
  }
  return "blake3";
}

std::expected<ContentHash, CoreError> ContentHash::from_str(std::string_view text) {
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

  if (hex.size() != digest_hex_length) {
    return std::unexpected(CoreError::validation("content hash digest must be 64 hex characters, got " +
                                                 std::to_string(hex.size())));
  }
  for (std::size_t i = 0; i < hash.digest.size(); ++i) {
    const std::size_t at = 2 * i;
    if (!is_char_boundary(hex, at) || !is_char_boundary(hex, at + 2)) {
      return std::unexpected(CoreError::validation("content hash digest is not ASCII"));
    }
    // Two hex digits only: no sign or other prefix passes for a byte.
    const int high = hex_value(hex[at]);
    const int low = hex_value(hex[at + 1]);
    if (high < 0 || low < 0) {
      return std::unexpected(CoreError::validation("invalid hex in content hash: " + quoted_form(hex.substr(at, 2))));
    }
    hash.digest[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return hash;
}

std::string ContentHash::to_string() const { return std::string(hash_algorithm_name(algorithm)) + ":" + to_hex(); }

std::string ContentHash::to_hex() const { return tandrel_contracts::to_hex(digest.data(), digest.size()); }

std::string to_hex(const std::uint8_t* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0x0F];
  }
  return out;
}

}  // namespace tandrel_contracts

namespace tandrel_contracts::json {

Read<ContentHash> Codec<ContentHash>::read(const Value& v) {
  auto text = ZZ_TRY(Codec<std::string>::read(v));
  return ZZ_TRY(ContentHash::from_str(text));
}

Value Codec<ContentHash>::write(const ContentHash& h, Allocator& alloc) { return string_value(h.to_string(), alloc); }

}  // namespace tandrel_contracts::json
