// Stored signed audit events: read as JSON, written back, read again.
#include <cstddef>
#include <cstdint>

#include "fuzz_support/fuzz_support.hpp"
#include "audit/audit_chain.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zz_fuzz::check_record<zz::audit::SignedAuditEvent>(zz_fuzz::text_of(data, size), "signed audit event");
  return 0;
}
