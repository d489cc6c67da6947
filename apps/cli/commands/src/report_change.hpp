#pragma once
// The one order in which a command reports a change: the registry operation
// returns its audit event, the event is signed and chained into the state, and
// only then is the result line printed. A failure at any step fails the run,
// so nothing of the change is saved.

#include <expected>
#include <string_view>
#include <utility>

#include "audit/audit_event.hpp"
#include "commands/command.hpp"
#include "contracts/json.hpp"

namespace zz::commands {

// Signs and chains the event into the state's audit log (`record_audit_event`);
// its failure is the core error.
[[nodiscard]] CommandResult record_change(RunContext& ctx, zz::audit::AuditEvent event);

// Records the event, then emits the result line (`text` or `value`, by output mode).
[[nodiscard]] CommandResult report_change(RunContext& ctx, zz::audit::AuditEvent event, std::string_view text,
                                          const zz::contracts::json::Value& value);

// The JSON result of a change that has nothing to report: {}.
[[nodiscard]] zz::contracts::json::Value empty_object();

}  // namespace zz::commands
