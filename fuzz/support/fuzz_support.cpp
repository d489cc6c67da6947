/*
 * Holds the helpers the fuzz targets share that are not templates: the failure report, which
 * prints the broken check and up to two texts before trapping; the search for fractional numbers,
 * which lets check_written_form accept a rewritten number; the reference slug rule the slug target
 * checks the validator against; and the fixed key, key id and instant that seeds are signed with
 * and verification runs at. The fixed values are function-local statics, built once on the first
 * call and shared by every later call.
 */
#include "fuzz_support/fuzz_support.hpp"

#include <array>
#include <cstdio>

namespace zz_fuzz {

// Empty texts are skipped, so a plain require prints only the check's name. Each text is printed
// with an explicit length because a string_view need not end in NUL and may hold raw fuzz bytes.
// stderr is flushed before the trap, which ends the process abnormally.
void fail(std::string_view check, std::string_view first, std::string_view second) {
  std::fprintf(stderr, "round trip broken: %.*s\n", static_cast<int>(check.size()), check.data());
  if (!first.empty()) std::fprintf(stderr, "--- first\n%.*s\n", static_cast<int>(first.size()), first.data());
  if (!second.empty()) std::fprintf(stderr, "--- second\n%.*s\n", static_cast<int>(second.size()), second.data());
  std::fflush(stderr);
  __builtin_trap();
}

void require_same(std::string_view check, std::string_view first, std::string_view second) {
  if (first != second) fail(check, first, second);
}

// Depth-first search that counts only values stored as double. Strings and integers never count.
// Example: {"a":[1,{"b":2.5}]} is true, found through the array and then the nested object.
bool holds_fraction(const json::Value& v) {
  if (v.IsDouble()) return true;
  if (v.IsArray()) {
    for (const json::Value& element : v.GetArray()) {
      if (holds_fraction(element)) return true;
    }
  }
  if (v.IsObject()) {
    for (const auto& member : v.GetObject()) {
      if (holds_fraction(member.value)) return true;
    }
  }
  return false;
}

// Text that does not parse counts as holding no fraction, so check_written_form then demands
// byte-equal rewriting.
bool text_holds_fraction(std::string_view text) {
  auto document = json::parse(text);
  return document && holds_fraction(*document);
}

// Sizes are in bytes. Example: "a-b" passes, but "a--b" fails at the second hyphen because
// previous is '-'. previous starts at 0, so the first character can never count as a double
// hyphen.
bool follows_slug_rules(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  if (text.front() == '-' || text.back() == '-') return false;
  char previous = 0;
  for (const char c : text) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed || (c == '-' && previous == '-')) return false;
    previous = c;
  }
  return true;
}

}  // namespace zz_fuzz

namespace zz_fuzz {

const zz::crypto::SigningKey& corpus_signing_key() {
  // Built by the lambda on the first call. Every target and the seed writer then share this one
  // key, so seeds signed with it verify against its verifying key.
  static const zz::crypto::SigningKey key = [] {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i + 1);
    return zz::crypto::SigningKey::from_bytes(seed);
  }();
  return key;
}

// Like corpus_now below, the literal is parsed once and dereferenced without a check, so it must
// stay a text the parser accepts.
const zz::contracts::KeyId& corpus_key_id() {
  static const zz::contracts::KeyId id = *zz::contracts::KeyId::from_str("0f0e0d0c-0b0a-4908-8706-050403020100");
  return id;
}

const zz::contracts::Timestamp& corpus_now() {
  static const zz::contracts::Timestamp now = *zz::contracts::Timestamp::from_str("2026-06-01T00:00:00Z");
  return now;
}

}  // namespace zz_fuzz
