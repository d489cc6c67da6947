/*
 * Wraps verify_audit_chain for callers that want a plain message. A failure becomes the error's
 * terse text, such as "audit log entry 2: signature verification failed", and success carries no
 * value.
 */
#include "audit/audit_log_verify.hpp"

#include <string>

#include "audit/audit_chain.hpp"

namespace zz::audit {

std::expected<void, std::string> verify_audit_log(const std::vector<SignedAuditEvent>& log,
                                                  const zz::crypto::VerifyingKey& key, std::uint64_t chain_sequence,
                                                  const std::optional<ContentHash>& chain_head) {
  auto verified = verify_audit_chain(log, key, chain_sequence, chain_head);
  if (!verified) return std::unexpected(verified.error().terse_text());
  return {};
}

}  // namespace zz::audit
