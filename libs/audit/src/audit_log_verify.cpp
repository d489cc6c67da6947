#include <string>

#include "audit/audit_chain.hpp"
#include "crypto/blake3.hpp"

namespace tandrel_audit {
namespace {

std::string hash_text(const std::optional<ContentHash>& hash) { return hash ? hash->to_string() : "absent"; }

std::string entry(std::uint64_t position) { return "audit log entry " + std::to_string(position) + ": "; }

}  // namespace

std::expected<void, std::string> verify_audit_log(const std::vector<SignedAuditEvent>& log,
                                                 const tandrel_crypto::VerifyingKey& key,
                                                 std::uint64_t chain_sequence,
                                                 const std::optional<ContentHash>& chain_head) {
  std::optional<ContentHash> previous;
  std::uint64_t position = 0;
  for (const SignedAuditEvent& record : log) {
    ++position;
    if (record.sequence != position) {
      return std::unexpected(entry(position) + "sequence " + std::to_string(record.sequence) + ", expected " +
                             std::to_string(position));
    }
    auto bytes = canonical_event_bytes(record.event);
    if (!bytes) return std::unexpected(entry(position) + bytes.error().text());
    if (auto verified = key.verify_bytes(*bytes, record.signature); !verified) {
      return std::unexpected(entry(position) + verified.error().text());
    }
    if (record.event.previous_event_hash != previous) {
      return std::unexpected(entry(position) + "previous_event_hash " + hash_text(record.event.previous_event_hash) +
                             ", expected " + hash_text(previous));
    }
    previous = tandrel_crypto::blake3_hash(*bytes);
  }

  // The stored position is read the way the append reads it: no head, no chain.
  const AuditChain stored = AuditChain::from_stored(chain_sequence, chain_head);
  if (stored.head != previous) {
    return std::unexpected("chain_head " + hash_text(chain_head) + ", expected " + hash_text(previous));
  }
  if (stored.sequence != position) {
    return std::unexpected("chain_sequence " + std::to_string(chain_sequence) + ", expected " +
                           std::to_string(position));
  }
  return {};
}

}  // namespace tandrel_audit
