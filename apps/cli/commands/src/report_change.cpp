/*
 * Records a change's audit event in the state, then reports the change; the event is recorded
 * before any output, so a failed record prints nothing.
 */
#include "report_change.hpp"

#include "store/audit_record.hpp"

namespace zz::commands {

using store::record_audit_event;
using support::CliError;
using support::emit;

CommandResult record_change(RunContext& ctx, zz::audit::AuditEvent event) {
  auto recorded = record_audit_event(ctx.state, std::move(event));
  if (!recorded) return std::unexpected(CliError::from(recorded.error()));
  return {};
}

CommandResult report_change(RunContext& ctx, zz::audit::AuditEvent event, std::string_view text,
                            const zz::contracts::json::Value& value) {
  ZZ_TRY(record_change(ctx, std::move(event)));
  return emit(ctx.mode, text, value);
}

// Used as the JSON result by commands that have no fields to report beyond the change text.
zz::contracts::json::Value empty_object() { return zz::contracts::json::Value(rapidjson::kObjectType); }

}  // namespace zz::commands
