// Stored consent records: read as JSON, written back, read again.
#include <cstddef>
#include <cstdint>

#include "fuzz_support/fuzz_support.hpp"
#include "labs/consent.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zz_fuzz::check_record<zz::labs::ExperimentConsent>(zz_fuzz::text_of(data, size), "consent");
  return 0;
}
