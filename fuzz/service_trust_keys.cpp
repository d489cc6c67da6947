// The policy service's trust-key list: what reads is written back and read
// again unchanged, and every key hex that parses is a key whose own hex
// parses back to it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support/fuzz_support.hpp"
#include "net/policy_service.hpp"
#include "trust/trust_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using List = zz::net::SuccessEnvelope<std::vector<zz::net::TrustKeyEntryWire>>;
  auto list = zz_fuzz::read_text<List>(zz_fuzz::text_of(data, size));
  if (!list) return 0;
  zz_fuzz::check_written_form(*list, "trust-key list");
  for (const auto& entry : list->data) {
    auto key = zz::trust::parse_verifying_key(entry.verifying_key_hex);
    if (!key) continue;
    auto again = zz::trust::parse_verifying_key(key->to_hex());
    zz_fuzz::require(again && *again == *key, "trust-key list: a key's hex does not parse back");
  }
  return 0;
}
