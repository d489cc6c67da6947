#pragma once

#include <expected>

#include "audit/audit_event.hpp"
#include "cli_state.hpp"
#include "contracts/core_error.hpp"

namespace zz::store {

// The only way a command adds to the audit trail: signs the event with the
// state's seed, chains it to the head and appends it to the log. On failure the
// state is unchanged.
[[nodiscard]] std::expected<void, zz::contracts::CoreError> record_audit_event(CliState& state,
                                                                                  zz::audit::AuditEvent event);

}  // namespace zz::store
