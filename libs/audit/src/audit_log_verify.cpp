#include <string>

#include "audit/audit_chain.hpp"
#include "audit/audit_log_verify.hpp"

namespace tandrel_audit {
namespace {

std::string hash_text(const std::optional<ContentHash>& hash) { return hash ? hash->to_string() : "absent"; }

std::string entry(std::uint64_t position) { return "audit log entry " + std::to_string(position) + ": "; }

// The terse form of this function's reports: found and expected values side by side.
std::string terse_text(const AuditLogFault& fault) {
  using Kind = AuditLogFault::Kind;
  switch (fault.kind) {
    case Kind::Sequence:
      return entry(fault.position) + "sequence " + std::to_string(fault.found_sequence) + ", expected " +
             std::to_string(fault.position);
    case Kind::Canonical:
      return entry(fault.position) + fault.detail;
    case Kind::Signature:
      return entry(fault.position) + "signature verification failed";
    case Kind::Link:
      return entry(fault.position) + "previous_event_hash " + hash_text(fault.found_hash) + ", expected " +
             hash_text(fault.expected_hash);
    case Kind::StoredHead:
      return "chain_head " + hash_text(fault.found_hash) + ", expected " + hash_text(fault.expected_hash);
    case Kind::StoredSequence:
      return "chain_sequence " + std::to_string(fault.found_sequence) + ", expected " + std::to_string(fault.position);
    case Kind::PinnedMissing:
    case Kind::PinnedHead:
      return fault.text();
  }
  return fault.text();
}

}  // namespace

std::expected<void, std::string> verify_audit_log(const std::vector<SignedAuditEvent>& log,
                                                 const tandrel_crypto::VerifyingKey& key,
                                                 std::uint64_t chain_sequence,
                                                 const std::optional<ContentHash>& chain_head) {
  auto verified = verify_audit_chain(log, key, chain_sequence, chain_head);
  if (!verified) return std::unexpected(terse_text(verified.error()));
  return {};
}

}  // namespace tandrel_audit
