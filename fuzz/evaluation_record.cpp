// Recorded flag evaluations: read as JSON, written back, read again.
#include <cstddef>
#include <cstdint>

#include "fuzz_support/fuzz_support.hpp"
#include "labs/evaluation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zz_fuzz::check_record<zz::labs::FlagEvaluation>(zz_fuzz::text_of(data, size), "evaluation");
  return 0;
}
