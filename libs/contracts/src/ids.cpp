#include "contracts/ids.hpp"

#include "contracts/hex.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zz::contracts {
namespace {

constexpr std::string_view urn_prefix = "urn:uuid:";
// Offsets of the five groups inside the hyphenated form, and their lengths.
constexpr std::array<std::size_t, 5> group_starts = {0, 9, 14, 19, 24};
constexpr std::array<std::size_t, 5> group_lengths = {8, 4, 4, 4, 12};

bool is_hex(char c) { return hex_digit_value(c) >= 0; }

std::uint8_t hex_pair(char high, char low) {
  return static_cast<std::uint8_t>((hex_digit_value(high) << 4) | hex_digit_value(low));
}

// Reads 32 hex digits; false when any is not a hex digit.
bool decode_simple(std::string_view s, Uuid& out) {
  for (std::size_t i = 0; i < 16; ++i) {
    if (!is_hex(s[2 * i]) || !is_hex(s[2 * i + 1])) return false;
    out.bytes[i] = hex_pair(s[2 * i], s[2 * i + 1]);
  }
  return true;
}

// Reads exactly 8-4-4-4-12 hex digits with hyphens in their places.
bool decode_hyphenated(std::string_view s, Uuid& out) {
  if (s.size() != 36) return false;
  std::size_t byte = 0;
  for (std::size_t g = 0; g < 5; ++g) {
    const std::size_t start = group_starts[g];
    if (g > 0 && s[start - 1] != '-') return false;
    for (std::size_t i = 0; i < group_lengths[g]; i += 2) {
      const char high = s[start + i];
      const char low = s[start + i + 1];
      if (!is_hex(high) || !is_hex(low)) return false;
      out.bytes[byte++] = hex_pair(high, low);
    }
  }
  return true;
}

// The length of the UTF-8 sequence that starts with `lead`, or 0 when `lead`
// cannot start one.
std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The character starting at `index`; a byte that does not begin a well-formed
// sequence is shown as the replacement character rather than as raw bytes.
std::string character_at(std::string_view text, std::size_t index) {
  const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(text[index]));
  if (length == 0 || index + length > text.size()) return "\uFFFD";
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[index + i]);
    if (byte < 0x80 || byte > 0xBF) return "\uFFFD";
  }
  return std::string(text.substr(index, length));
}

// Explains why `input` is none of the accepted forms. Positions are 1-based byte
// offsets into the whole input (braces and the URN prefix included); group
// numbers count from 0, so the first group of a hyphenated UUID is group 0.
std::string diagnose(std::string_view input) {
  std::string_view body = input;
  std::size_t offset = 0;
  bool may_be_simple = true;
  if (input.size() >= 2 && input.front() == '{' && input.back() == '}') {
    body = input.substr(1, input.size() - 2);
    offset = 1;
    may_be_simple = false;
  } else if (input.starts_with(urn_prefix)) {
    body = input.substr(urn_prefix.size());
    offset = urn_prefix.size();
    may_be_simple = false;
  }

  std::size_t hyphens = 0;
  std::array<std::size_t, 4> hyphen_positions{};
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '-') {
      if (hyphens < hyphen_positions.size()) hyphen_positions[hyphens] = i;
      ++hyphens;
    } else if (!is_hex(c)) {
      return "invalid character: found `" + character_at(body, i) + "` at " + std::to_string(offset + i + 1);
    }
  }

  if (hyphens == 0 && may_be_simple) return "invalid length: found " + std::to_string(input.size());
  if (hyphens != 4) return "invalid group count: expected 5, found " + std::to_string(hyphens + 1);
  // Groups before the first misplaced hyphen have their expected lengths, so
  // the first misplaced hyphen ends the first group of a wrong length.
  for (std::size_t g = 0; g < 4; ++g) {
    if (hyphen_positions[g] != group_starts[g] + group_lengths[g]) {
      return "invalid group length in group " + std::to_string(g) + ": expected " +
             std::to_string(group_lengths[g]) + ", found " + std::to_string(hyphen_positions[g] - group_starts[g]);
    }
  }
  return "invalid group length in group 4: expected 12, found " + std::to_string(body.size() - group_starts[4]);
}

}  // namespace

Uuid Uuid::new_v4() {
  Uuid uuid;
  if (getentropy(uuid.bytes.data(), uuid.bytes.size()) != 0) {
    // An identifier from weaker randomness could collide; stopping is safer.
    std::fprintf(stderr, "could not retrieve random bytes for uuid: %s\n", std::strerror(errno));
    std::abort();
  }
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  Uuid uuid;
  bool ok = false;
  switch (text.size()) {
    case 32: ok = decode_simple(text, uuid); break;
    case 36: ok = decode_hyphenated(text, uuid); break;
    case 38:
      ok = text.front() == '{' && text.back() == '}' && decode_hyphenated(text.substr(1, 36), uuid);
      break;
    case 45: ok = text.starts_with(urn_prefix) && decode_hyphenated(text.substr(urn_prefix.size()), uuid); break;
    default: break;
  }
  if (ok) return uuid;
  return std::unexpected(diagnose(text));
}

std::array<char, 36> Uuid::hyphenated() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::array<char, 36> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = hex[bytes[i] >> 4];
    out[at++] = hex[bytes[i] & 0x0F];
  }
  return out;
}

std::string Uuid::to_string() const {
  const auto text = hyphenated();
  return std::string(text.data(), text.size());
}

json::JsonError uuid_parse_error(const std::string& reason) { return json::JsonError("UUID parsing failed: " + reason); }

}  // namespace zz::contracts

namespace zz::contracts::json {

Read<Uuid> Codec<Uuid>::read(const Value& v) {
  if (!v.IsString()) return std::unexpected(invalid_type(v, "a UUID string"));
  auto parsed = Uuid::parse(std::string_view(v.GetString(), v.GetStringLength()));
  if (!parsed) return std::unexpected(uuid_parse_error(parsed.error()));
  return *parsed;
}

Value Codec<Uuid>::write(const Uuid& u, Allocator& alloc) { return string_value(u.to_string(), alloc); }

}  // namespace zz::contracts::json
