#pragma once
// The one order in which a command reports a change: the registry operation
// returns its audit event, the event is signed and chained into the state, and
// only then is the result line printed. A failure at any step fails the run,
// so nothing of the change is saved.

#include <expected>
#include <string_view>
#include <utility>

#include "audit/audit_event.hpp"
#include "command.hpp"
#include "contracts/json.hpp"

namespace zozidaruva {

// Signs and chains the event into the state's audit log (`record_audit_event`);
// its failure is the core error.
[[nodiscard]] CommandResult record_change(RunContext& ctx, tandrel_audit::AuditEvent event);

// Records the event, then emits the result line (`text` or `value`, by output mode).
[[nodiscard]] CommandResult report_change(RunContext& ctx, tandrel_audit::AuditEvent event, std::string_view text,
                                          const tandrel_contracts::json::Value& value);

// The JSON result of a change that has nothing to report: {}.
[[nodiscard]] tandrel_contracts::json::Value empty_object();

}  // namespace zozidaruva
