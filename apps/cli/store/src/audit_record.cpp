#include "audit_record.hpp"

#include "crypto/keys.hpp"

namespace zozidaruva {

std::expected<void, tandrel_contracts::CoreError> record_audit_event(CliState& state,
                                                                   tandrel_audit::AuditEvent event) {
  const auto key = tandrel_crypto::SigningKey::from_bytes(state.signing_key_seed.bytes());
  auto chain = tandrel_audit::AuditChain::from_stored(state.chain_sequence, state.chain_head);
  auto signed_event = ZZ_TRY(chain.append(std::move(event), key));
  state.chain_sequence = chain.sequence;
  state.chain_head = chain.head;
  state.audit_log.push_back(std::move(signed_event));
  return {};
}

}  // namespace zozidaruva
