#pragma once
// A state's audit chain checked under the key of the state's own seed: for a
// state taken in from a file, and for each state a long-lived reader serves.

#include <expected>
#include <optional>
#include <string>

#include "audit/audit_log_verify.hpp"
#include "crypto/keys.hpp"
#include "store/cli_state.hpp"
#include "store/state_source.hpp"
#include "support/cli_error.hpp"

namespace zz::store {

// What a check found intact: the key it verified under and the position of
// the newest event (none for an empty log), where a later check of the same
// log may start.
struct CheckedChain {
  zz::crypto::VerifyingKey key;
  std::optional<zz::audit::PinnedPosition> newest;
};

// Verifies the state's audit chain under the key of its own seed. `before`, an
// earlier check of this log, spares the signatures up to its newest event when
// the key is the same (VerifyOptions::verified_before). A broken chain is
// state corrupt with the verifier's text.
[[nodiscard]] std::expected<CheckedChain, support::CliError> check_own_chain(
    const CliState& state, const std::optional<CheckedChain>& before = std::nullopt);

// The states a long-lived reader reads one after another, checked before they
// are served: a state that extends the log last verified has only its new
// signatures checked.
class ServedStateCheck {
 public:
  // `read` as it is served: its chain checked, its registry taken out (the
  // signing seed goes with the rest). A failure, of the read or of the check,
  // is the complete text of the state error; the previous check stays.
  [[nodiscard]] std::expected<ServedState, std::string> served(std::expected<CliState, support::CliError> read);

 private:
  std::optional<CheckedChain> last_;
};

}  // namespace zz::store
