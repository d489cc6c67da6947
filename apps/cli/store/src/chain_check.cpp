/*
 * Verifies a state's audit log under the key derived from its own seed. For a source, it turns
 * each loaded state into a served one and remembers the newest verified position, so that the next
 * check can start from that position while the key stays the same.
 */
#include "store/chain_check.hpp"

namespace zz::store {

using support::CliError;

std::expected<CheckedChain, CliError> check_own_chain(const CliState& state,
                                                      const std::optional<CheckedChain>& before) {
  CheckedChain checked{state.verifying_key(), std::nullopt};
  zz::audit::VerifyOptions options;
  // A position verified earlier is passed on only under the same key; after a change of seed,
  // nothing earlier counts as verified.
  if (before && before->key == checked.key) options.verified_before = before->newest;
  const auto verified =
      zz::audit::verify_audit_chain(state.audit_log, checked.key, state.chain_sequence, state.chain_head, options);
  if (!verified) return std::unexpected(CliError::state_corrupt(verified.error().text()));
  if (verified->head) checked.newest = zz::audit::PinnedPosition{verified->events, *verified->head};
  return checked;
}

std::expected<ServedState, std::string> ServedStateCheck::served(std::expected<CliState, CliError> read) {
  if (!read) return std::unexpected(read.error().text());
  auto checked = check_own_chain(*read, last_);
  if (!checked) return std::unexpected(checked.error().text());
  // The remembered position changes only after a successful check, so a refused state leaves the
  // previous one in place.
  last_ = std::move(*checked);
  return ServedState{std::move(read->registry), read->chain_sequence};
}

}  // namespace zz::store
