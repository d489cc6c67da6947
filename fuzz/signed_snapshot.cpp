// Signed snapshots: a payload that reads is written back and read again
// unchanged, and a snapshot's verdict (verified or refused) stays the same
// once its envelope is rewritten (the signature covers the payload as
// received). Replicas and `snapshot verify` read these bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/signed_envelope.hpp"
#include "fuzz_support/fuzz_support.hpp"
#include "snapshot/signed_snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zz_fuzz::text_of(data, size);
  const std::vector<zz::crypto::VerifyingKey> keys{zz_fuzz::corpus_signing_key().verifying_key()};
  const auto verified = zz::snapshot::verify_snapshot(text, keys, zz_fuzz::corpus_now());
  const auto envelope = zz_fuzz::read_text<zz::crypto::RawSignedEnvelope>(text);
  zz_fuzz::require(envelope.has_value() || !verified.has_value(), "snapshot: verified although it does not read");
  if (!envelope) return 0;
  if (auto payload = zz_fuzz::json::read<zz::snapshot::SnapshotPayload>(envelope->payload.value())) {
    zz_fuzz::check_written_form(*payload, "snapshot payload");
  }
  const auto again = zz::snapshot::verify_snapshot(zz_fuzz::written(*envelope), keys, zz_fuzz::corpus_now());
  zz_fuzz::require(verified.has_value() == again.has_value(), "snapshot: verdict changes when rewritten");
  if (verified) {
    zz_fuzz::require(zz_fuzz::written(verified->payload) == zz_fuzz::written(again->payload),
                     "snapshot: another payload after rewriting");
  }
  return 0;
}
