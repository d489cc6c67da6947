// UUID text in its four forms (simple, hyphenated, braced, URN; either case):
// an accepted text is written in the hyphenated form, which reads back as the
// same value, as do the other forms of that value.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "contracts/ids.hpp"
#include "fuzz_support/fuzz_support.hpp"

namespace {

using zz::contracts::Uuid;

void require_reads_as(const std::string& text, const Uuid& expected, std::string_view form) {
  auto again = Uuid::parse(text);
  if (!again) zz_fuzz::fail(std::string(form) + " form refused: " + again.error(), text);
  zz_fuzz::require(*again == expected, std::string(form) + " form reads as another value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zz_fuzz::text_of(data, size);
  auto parsed = Uuid::parse(text);
  if (parsed) {
    const std::string hyphenated = parsed->to_string();
    zz_fuzz::require(hyphenated.size() == 36, "hyphenated form is not 36 characters");
    for (const char c : hyphenated)
      zz_fuzz::require(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "hyphenated form not lower-case hex");
    require_reads_as(hyphenated, *parsed, "hyphenated");
    std::string simple;
    for (const char c : hyphenated)
      if (c != '-') simple.push_back(c);
    require_reads_as(simple, *parsed, "simple");
    require_reads_as("{" + hyphenated + "}", *parsed, "braced");
    require_reads_as("urn:uuid:" + hyphenated, *parsed, "urn");
    std::string upper = hyphenated;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    require_reads_as(upper, *parsed, "upper-case");
  }
  // The identifier's JSON member and its typed parser agree with the plain parser.
  auto id = zz::contracts::TenantId::from_str(text);
  zz_fuzz::require(id.has_value() == parsed.has_value(), "identifier parser disagrees with the UUID parser");
  zz_fuzz::check_record<zz::contracts::Uuid>(text, "uuid member");
  return 0;
}
