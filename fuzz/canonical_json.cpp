// Any JSON text: the canonical bytes of what parses read back to the same
// canonical bytes, and the pretty and compact writers' texts parse back to
// the same canonical bytes and the same written text. Documents holding a
// fractional number are left out of the writers' check: the reader takes such
// a number to within one unit in the last place, so its text may change once
// on rewriting (no stored document holds one; canonical form refuses them).
#include <cstddef>
#include <cstdint>
#include <string>

#include "contracts/canonical_json.hpp"
#include "fuzz_support/fuzz_support.hpp"

namespace {

namespace json = zz::contracts::json;
using zz::contracts::canonical_bytes;

// `text` (written by one of the writers) must parse, and its canonical bytes
// and rewritten text must match those of the original.
template <class Writer>
void check_writer(const json::Document& original, const std::string& text, Writer write, std::string_view what) {
  auto again = json::parse(text);
  if (!again) zz_fuzz::fail(std::string(what) + ": written text does not parse: " + again.error().message, text);
  zz_fuzz::require_same(std::string(what) + ": rewriting the re-read value", text, write(*again));
  auto first = canonical_bytes(original);
  auto second = canonical_bytes(*again);
  zz_fuzz::require(first.has_value() == second.has_value(), std::string(what) + ": canonical form accepted only once");
  if (first) zz_fuzz::require_same(std::string(what) + ": canonical bytes differ", *first, *second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = json::parse(zz_fuzz::text_of(data, size));
  if (!document) return 0;
  if (zz_fuzz::holds_fraction(*document)) {
    zz_fuzz::require(!canonical_bytes(*document).has_value(), "canonical form accepts a fractional number");
    return 0;
  }
  check_writer(*document, json::write_pretty(*document), [](const json::Value& v) { return json::write_pretty(v); },
               "pretty");
  check_writer(*document, json::write_compact_sorted(*document),
               [](const json::Value& v) { return json::write_compact_sorted(v); }, "compact");
  auto canonical = canonical_bytes(*document);
  if (!canonical) return 0;
  auto reparsed = json::parse(*canonical);
  if (!reparsed) zz_fuzz::fail("canonical bytes do not parse: " + reparsed.error().message, *canonical);
  auto again = canonical_bytes(*reparsed);
  if (!again) zz_fuzz::fail("canonical bytes are not canonical: " + again.error().text(), *canonical);
  zz_fuzz::require_same("canonical form is not a fixed point", *canonical, *again);
  return 0;
}
