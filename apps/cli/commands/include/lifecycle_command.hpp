#pragma once
// The commands that move one record a step through its lifecycle
// (`experiment start`, `flag enable`, ...): the record's id and the actor,
// the registry operation, and the line "{verb} {noun} {id}" (JSON {}).

#include <expected>
#include <string>
#include <string_view>

#include "arg_parsers.hpp"
#include "audit/audit_event.hpp"
#include "command.hpp"
#include "labs/errors.hpp"
#include "labs/ids.hpp"
#include "labs/registry.hpp"
#include "option.hpp"
#include "report_change.hpp"

namespace zozidaruva {

// The registry operation of one lifecycle step of a record under an id of IdType.
template <class IdType>
using LifecycleOperation = std::expected<tandrel_audit::AuditEvent, vellari_engine::EngineError> (*)(
    vellari_engine::LabsRegistry&, const IdType&, const vellari_engine::IdentityId&, tandrel_contracts::Timestamp);

// Declares `option` (the record's id, "--experiment") and `--actor`; the
// handler applies `operation` and reports "{verb} {noun} {id}". `option` and
// `noun` must outlive the command (string literals do).
template <class IdType>
[[nodiscard]] CommandHandler declare_lifecycle_step(OptionSet& options, std::string_view option, std::string_view noun,
                                                    LifecycleOperation<IdType> operation, std::string_view verb) {
  auto record = options.required({option}, id_parser<IdType>(noun));
  auto actor = options.required({"--actor"}, id_parser<vellari_engine::IdentityId>("actor"));
  return [=](RunContext& ctx) -> CommandResult {
    const auto id = ZZ_TRY(record.parse());
    const auto by = ZZ_TRY(actor.parse());
    auto event = ZZ_TRY(as_cli(operation(ctx.state.registry, id, by, ctx.now)));
    return report_change(ctx, std::move(event), std::string(verb) + " " + std::string(noun) + " " + id.to_string(),
                         empty_object());
  };
}

}  // namespace zozidaruva
