// Stored experiment records: read as JSON, written back, read again.
#include <cstddef>
#include <cstdint>

#include "fuzz_support/fuzz_support.hpp"
#include "labs/experiment.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zz_fuzz::check_record<zz::labs::LabExperiment>(zz_fuzz::text_of(data, size), "experiment");
  return 0;
}
