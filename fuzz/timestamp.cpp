// RFC 3339 instants as options give them and as stored documents hold them:
// every accepted text is written and read back to the same instant.
#include <cstddef>
#include <cstdint>
#include <string>

#include "contracts/timestamp.hpp"
#include "fuzz_support/fuzz_support.hpp"

namespace {

using zz::contracts::Timestamp;

void check_instant(const Timestamp& first, std::string_view what) {
  const std::string text = first.to_rfc3339();
  auto again = Timestamp::from_stored(text);
  if (!again) zz_fuzz::fail(std::string(what) + ": the written instant is refused: " + again.error().text(), text);
  zz_fuzz::require(*again == first, std::string(what) + ": the written instant reads as another");
  zz_fuzz::require_same(std::string(what) + ": writing the re-read instant", text, again->to_rfc3339());
  zz_fuzz::require(first.nanosecond() < 1'000'000'000, std::string(what) + ": nanoseconds out of range");
  zz_fuzz::require(!(first < Timestamp::min_value()) && !(Timestamp::max_value() < first),
                   std::string(what) + ": instant outside the range");
  // An instant within years 0000..9999 is written as RFC 3339, which the
  // option parser takes back.
  if (!text.empty() && text.back() == 'Z') {
    auto parsed = Timestamp::from_str(text);
    zz_fuzz::require(parsed && *parsed == first, std::string(what) + ": the RFC 3339 form does not parse back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zz_fuzz::text_of(data, size);
  auto parsed = Timestamp::from_str(text);
  if (parsed) check_instant(*parsed, "rfc3339");
  auto stored = Timestamp::from_stored(text);
  if (stored) check_instant(*stored, "stored");
  // What the option parser accepts the stored reader accepts as the same instant.
  if (parsed) zz_fuzz::require(stored && *stored == *parsed, "stored: refuses or changes an RFC 3339 instant");
  zz_fuzz::check_record<Timestamp>(text, "timestamp member");
  return 0;
}
