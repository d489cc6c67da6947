// The option value syntaxes every command shares: identifiers, region and
// other slugs, timestamps and risk levels. The first input byte picks the
// parser, the rest is the option's text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "options/arg_parsers.hpp"
#include "fuzz_support/fuzz_support.hpp"

using zz::options::invalid_uuid_message;
using zz::options::parse_id;
using zz::options::parse_region;
using zz::options::parse_risk;
using zz::options::parse_slug;
using zz::options::parse_timestamp;

namespace {

namespace tc = zz::contracts;

// On refusal, the error text must equal invalid_uuid_message for the same option name and text; on
// acceptance, the identifier's to_string form must parse back to an equal id.
void check_id(std::string_view text) {
  auto id = parse_id<tc::TenantId>("tenant", text);
  if (!id) {
    zz_fuzz::require_same("id: refusal text", id.error().text(), invalid_uuid_message("tenant", text).text());
    return;
  }
  auto again = parse_id<tc::TenantId>("tenant", id->to_string());
  zz_fuzz::require(again && *again == *id, "id: the written identifier does not parse back");
}

void check_region(std::string_view text) {
  auto region = parse_region(text);
  // Acceptance must agree exactly with follows_slug_rules in both directions, and accepted text
  // must come back unchanged from as_str.
  zz_fuzz::require(region.has_value() == zz_fuzz::follows_slug_rules(text), "region: disagrees with the slug rules");
  if (region) zz_fuzz::require(region->as_str() == text, "region: accepted text changed");
}

void check_slug(std::string_view text) {
  auto slug = parse_slug("--name", text);
  zz_fuzz::require(slug.has_value() == zz_fuzz::follows_slug_rules(text), "slug: disagrees with the slug rules");
  if (slug) zz_fuzz::require(slug->as_str() == text, "slug: accepted text changed");
  // Refusals must start with "--name: ", the option name passed to parse_slug.
  if (!slug) zz_fuzz::require(slug.error().text().starts_with("--name: "), "slug: refusal without the option name");
}

void check_timestamp(std::string_view text) {
  auto instant = parse_timestamp("--expires", text);
  if (!instant) {
    zz_fuzz::require(instant.error().text().starts_with("--expires: "), "timestamp: refusal without the option name");
    return;
  }
  // The instant is stored in the state as written, and read back from there.
  auto stored = tc::Timestamp::from_stored(instant->to_rfc3339());
  // The RFC 3339 text from to_rfc3339 must read back through from_stored as an instant equal to
  // the parsed one.
  zz_fuzz::require(stored && *stored == *instant, "timestamp: the written instant does not read back");
}

void check_risk(std::string_view text) {
  auto risk = parse_risk(text);
  // Both the hyphen and underscore spellings count, and only "standard" may map to Standard, so
  // both spellings must give a non-Standard level.
  const bool keyword = text == "standard" || text == "security-relevant" || text == "security_relevant";
  zz_fuzz::require(risk.has_value() == keyword, "risk: accepts exactly the three keywords");
  if (risk) {
    zz_fuzz::require((*risk == zz::labs::RiskLevel::Standard) == (text == "standard"), "risk: wrong level");
    zz_fuzz::check_written_form(*risk, "risk");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // With no selector byte, data[0] would be out of range and size - 1 would wrap, so empty input
  // is skipped.
  if (size == 0) return 0;
  const std::string_view text = zz_fuzz::text_of(data + 1, size - 1);
  // The remainder picks the parser: byte 7 gives 2 (slug); 4, 9, 14 and so on reach default
  // (risk).
  switch (data[0] % 5) {
    case 0: check_id(text); break;
    case 1: check_region(text); break;
    case 2: check_slug(text); break;
    case 3: check_timestamp(text); break;
    default: check_risk(text); break;
  }
  return 0;
}
