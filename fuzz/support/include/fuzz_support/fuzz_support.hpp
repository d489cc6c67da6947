#pragma once
// Shared checks of the fuzz targets. Every target reads outside bytes with one
// of the system's readers and, for what the reader accepts, checks the round
// trip: written, read again, written again gives the same text. A broken check
// stops the process with a trap, which libFuzzer (or the replay driver under a
// sanitizer) reports as a finding.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/canonical_json.hpp"
#include "contracts/json.hpp"

namespace zz_fuzz {

namespace json = zz::contracts::json;

// The input bytes as text (any bytes, not necessarily UTF-8).
[[nodiscard]] inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Reports which check broke, with the texts involved, and traps.
[[noreturn]] void fail(std::string_view check, std::string_view first = {}, std::string_view second = {});

// Traps unless `condition` holds.
inline void require(bool condition, std::string_view check) {
  if (!condition) fail(check);
}

// Traps unless the two texts are equal.
void require_same(std::string_view check, std::string_view first, std::string_view second);

// The pretty text a record is stored as.
template <class T>
[[nodiscard]] std::string written(const T& value) {
  json::Document scratch;
  return json::write_pretty(json::write(value, scratch.GetAllocator()));
}

// The record `text` reads as, or nothing when the text is refused.
template <class T>
[[nodiscard]] std::optional<T> read_text(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::nullopt;
  auto value = json::read<T>(*document);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// True when the JSON value holds a fractional number anywhere.
[[nodiscard]] bool holds_fraction(const json::Value& v);

// True when `text` parses to a document holding a fractional number. The
// reader takes such a number to within one unit in the last place, so its
// text may change once on rewriting; no stored record holds one, and
// canonical form (what is signed or hashed) refuses them.
[[nodiscard]] bool text_holds_fraction(std::string_view text);

// What an accepted record's writer writes must read back, write to the same
// text and give the same canonical bytes (what is signed or hashed). Only a
// text holding a fractional number (kept as received, say in a payload) may
// change on rewriting.
template <class T>
void check_written_form(const T& first, std::string_view what) {
  const std::string first_text = written(first);
  auto second = read_text<T>(first_text);
  if (!second) {
    auto document = json::parse(first_text);
    fail(std::string(what) + ": the written form is refused: " +
             (document ? json::read<T>(*document).error().message : document.error().message),
         first_text);
  }
  const std::string second_text = written(*second);
  if (second_text != first_text && !text_holds_fraction(first_text)) {
    require_same(std::string(what) + ": writing the re-read record", first_text, second_text);
  }
  auto first_canonical = zz::contracts::canonical_bytes_of(first);
  auto second_canonical = zz::contracts::canonical_bytes_of(*second);
  require(first_canonical.has_value() == second_canonical.has_value(),
          std::string(what) + ": canonical form of the re-read record");
  if (first_canonical) require_same(std::string(what) + ": canonical bytes", *first_canonical, *second_canonical);
}

// Reads `text` as T and, when accepted, checks its written form.
template <class T>
void check_record(std::string_view text, std::string_view what) {
  auto first = read_text<T>(text);
  if (first) check_written_form(*first, what);
}

// True when `text` obeys the slug rules: 1 to 64 bytes of a-z, 0-9 and
// hyphens, no hyphen first, last or next to another.
[[nodiscard]] bool follows_slug_rules(std::string_view text);

}  // namespace zz_fuzz

#include "contracts/ids.hpp"
#include "contracts/timestamp.hpp"
#include "crypto/keys.hpp"

namespace zz_fuzz {

// The fixed key the signed seeds of the corpora are signed with (seed bytes
// 1..32), so mutated documents reach the checks behind the signature.
[[nodiscard]] const zz::crypto::SigningKey& corpus_signing_key();
// The key id the policy bundle seeds name.
[[nodiscard]] const zz::contracts::KeyId& corpus_key_id();
// The instant verification runs at: 2026-06-01T00:00:00Z.
[[nodiscard]] const zz::contracts::Timestamp& corpus_now();

}  // namespace zz_fuzz
