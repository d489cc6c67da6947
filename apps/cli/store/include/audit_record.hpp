#pragma once

#include <expected>

#include "audit/audit_event.hpp"
#include "cli_state.hpp"
#include "contracts/core_error.hpp"

namespace zozidaruva {

// The only way a command adds to the audit trail: signs the event with the
// state's seed, chains it to the head and appends it to the log. On failure the
// state is unchanged.
[[nodiscard]] std::expected<void, tandrel_contracts::CoreError> record_audit_event(CliState& state,
                                                                                  tandrel_audit::AuditEvent event);

}  // namespace zozidaruva
