// Slugs: whatever the validator accepts obeys the slug rules and is kept
// unchanged, and every text obeying them is accepted.
#include <cstddef>
#include <cstdint>
#include <string>

#include "contracts/slug.hpp"
#include "fuzz_support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zz_fuzz::text_of(data, size);
  auto slug = zz::contracts::Slug::validate(text);
  zz_fuzz::require(slug.has_value() == zz_fuzz::follows_slug_rules(text), "validator disagrees with the slug rules");
  if (slug) zz_fuzz::require(slug->as_str() == text, "an accepted slug is changed");
  zz_fuzz::check_record<zz::contracts::RegionId>(text, "slug member");
  return 0;
}
