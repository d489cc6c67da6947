// Unsigned policy ruleset documents: what reads is written back and read again
// unchanged, and structural validation gives the same verdict both times.
#include <cstddef>
#include <cstdint>

#include "fuzz_support/fuzz_support.hpp"
#include "policy/ruleset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto first = zz_fuzz::read_text<zz::policy::PolicyRuleset>(zz_fuzz::text_of(data, size));
  if (!first) return 0;
  zz_fuzz::check_written_form(*first, "ruleset");
  auto second = zz_fuzz::read_text<zz::policy::PolicyRuleset>(zz_fuzz::written(*first));
  zz_fuzz::require(second && *second == *first, "ruleset: reads back as another ruleset");
  auto first_verdict = first->validate();
  auto second_verdict = second->validate();
  zz_fuzz::require(first_verdict.has_value() == second_verdict.has_value(), "ruleset: validation verdict changes");
  if (!first_verdict) zz_fuzz::require_same("ruleset: validation message changes", first_verdict.error().text(),
                                            second_verdict.error().text());
  return 0;
}
