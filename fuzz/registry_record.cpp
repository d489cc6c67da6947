// The stored registry: read as JSON, written back, read again.
#include <cstddef>
#include <cstdint>

#include "fuzz_support/fuzz_support.hpp"
#include "labs/registry.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zz_fuzz::check_record<zz::labs::LabsRegistry>(zz_fuzz::text_of(data, size), "registry");
  return 0;
}
