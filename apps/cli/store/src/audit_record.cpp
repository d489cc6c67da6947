/*
 * Appends one audit event to a state: the chain is rebuilt from the stored sequence and head, the
 * event is signed with the state's own key, and the chain's new position is written back beside
 * the event.
 */
#include "store/audit_record.hpp"

#include "crypto/keys.hpp"

namespace zz::store {

std::expected<void, zz::contracts::CoreError> record_audit_event(CliState& state,
                                                                   zz::audit::AuditEvent event) {
  const auto key = state.signing_key();
  auto chain = zz::audit::AuditChain::from_stored(state.chain_sequence, state.chain_head);
  auto signed_event = ZZ_TRY(chain.append(std::move(event), key));
  state.chain_sequence = chain.sequence;
  state.chain_head = chain.head;
  state.audit_log.push_back(std::move(signed_event));
  return {};
}

}  // namespace zz::store
