#include "audit/audit_chain.hpp"

#include <limits>
#include <utility>

#include "contracts/expected.hpp"
#include "crypto/blake3.hpp"

namespace zz::audit {

AuditChain AuditChain::from_stored(std::uint64_t chain_sequence, const std::optional<ContentHash>& chain_head) {
  if (!chain_head) return AuditChain{};
  return AuditChain{chain_sequence, chain_head};
}

std::expected<SignedAuditEvent, zz::contracts::CoreError> AuditChain::append(
    AuditEvent event, const zz::crypto::SigningKey& key) {
  // A counter left behind without a head is stale: the chain restarts at 1.
  const std::uint64_t current = head ? sequence : 0;
  event.previous_event_hash = head;
  // Everything that can fail happens before the position is touched.
  const std::string bytes = ZZ_TRY(canonical_event_bytes(event));
  const zz::crypto::Signature signature = key.sign(bytes);
  const ContentHash hash = zz::crypto::blake3_hash(bytes);
  const std::uint64_t next = current == std::numeric_limits<std::uint64_t>::max() ? current : current + 1;

  head = hash;
  sequence = next;
  return SignedAuditEvent{std::move(event), next, signature};
}

}  // namespace zz::audit
