#include "report_change.hpp"

#include "audit_record.hpp"

namespace zozidaruva {

CommandResult record_change(RunContext& ctx, tandrel_audit::AuditEvent event) {
  auto recorded = record_audit_event(ctx.state, std::move(event));
  if (!recorded) return std::unexpected(CliError::from(recorded.error()));
  return {};
}

CommandResult report_change(RunContext& ctx, tandrel_audit::AuditEvent event, std::string_view text,
                            const tandrel_contracts::json::Value& value) {
  ZZ_TRY(record_change(ctx, std::move(event)));
  return emit(ctx.mode, text, value);
}

tandrel_contracts::json::Value empty_object() { return tandrel_contracts::json::Value(rapidjson::kObjectType); }

}  // namespace zozidaruva
