#pragma once
// Commands every kind of record has: a lifecycle step (`experiment start`,
// `flag enable`, ...) and `inspect`.

#include <expected>
#include <string>
#include <string_view>

#include "arg_parsers.hpp"
#include "audit/audit_event.hpp"
#include "command.hpp"
#include "common_options.hpp"
#include "labs/errors.hpp"
#include "labs/ids.hpp"
#include "labs/registry.hpp"
#include "option.hpp"
#include "output.hpp"
#include "record_output.hpp"
#include "report_change.hpp"

namespace zozidaruva {

// The registry operation of one lifecycle step of a record under an id of IdType.
template <class IdType>
using LifecycleOperation = std::expected<tandrel_audit::AuditEvent, vellari_engine::EngineError> (*)(
    vellari_engine::LabsRegistry&, const IdType&, const vellari_engine::IdentityId&, tandrel_contracts::Timestamp);

// Declares `option` (the record's id, "--experiment") and `--actor`; the
// handler applies `operation` and reports "{verb} {noun} {id}". The texts of
// `option` and `noun` must outlive the command (string literals do).
template <class IdType>
[[nodiscard]] CommandHandler declare_lifecycle_step(OptionSet& options, const OptionInfo& option, std::string_view noun,
                                                    LifecycleOperation<IdType> operation, std::string_view verb) {
  auto record = options.required(option, id_parser<IdType>(noun));
  auto actor = options.required(actor_option, id_parser<vellari_engine::IdentityId>("actor"));
  return [=](RunContext& ctx) -> CommandResult {
    const auto id = ZZ_TRY(record.parse());
    const auto by = ZZ_TRY(actor.parse());
    auto event = ZZ_TRY(as_cli(operation(ctx.state.registry, id, by, ctx.now)));
    return report_change(ctx, std::move(event), std::string(verb) + " " + std::string(noun) + " " + id.to_string(),
                         empty_object());
  };
}

// Declares `option` (the record's id) and the output format; the handler
// prints the record found by `find` as its dump, or its stored JSON form with
// `--output json`, and fails with "not found" when there is none.
template <class IdType, class Record>
[[nodiscard]] CommandHandler declare_inspect_record(OptionSet& options, const OptionInfo& option,
                                                    std::string_view noun,
                                                    const Record* (*find)(const vellari_engine::LabsRegistry&,
                                                                          const IdType&)) {
  auto record = options.required(option, id_parser<IdType>(noun));
  auto output = declare_record_output(options);
  return [=](RunContext& ctx) -> CommandResult {
    const auto id = ZZ_TRY(record.parse());
    const auto format = ZZ_TRY(output.parse());
    const Record* found = find(ctx.state.registry, id);
    if (found == nullptr) return std::unexpected(CliError::not_found());
    if (format == RecordFormat::Json) {
      tandrel_contracts::json::Document doc;
      return print_json_line(tandrel_contracts::json::write(*found, doc.GetAllocator()));
    }
    return print(dump(*found).render() + "\n");
  };
}

}  // namespace zozidaruva
