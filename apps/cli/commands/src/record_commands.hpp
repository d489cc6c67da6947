#pragma once
// Commands every kind of record has: a lifecycle step (`experiment start`,
// `flag enable`, ...) and `inspect`.

#include <expected>
#include <string>
#include <string_view>

#include "options/arg_parsers.hpp"
#include "audit/audit_event.hpp"
#include "commands/command.hpp"
#include "options/common_options.hpp"
#include "labs/errors.hpp"
#include "labs/ids.hpp"
#include "labs/registry.hpp"
#include "options/option.hpp"
#include "support/output.hpp"
#include "record_output.hpp"
#include "report_change.hpp"

namespace zz::commands {

// The registry operation of one lifecycle step of a record under an id of IdType.
template <class IdType>
using LifecycleOperation = std::expected<zz::audit::AuditEvent, zz::labs::EngineError> (*)(
    zz::labs::LabsRegistry&, const IdType&, const zz::labs::IdentityId&, zz::contracts::Timestamp);

// Declares `option` (the record's id, "--experiment") and `--actor`; the
// handler applies `operation` and reports "{verb} {noun} {id}". The texts of
// `option` and `noun` must outlive the command (string literals do).
template <class IdType>
[[nodiscard]] CommandHandler declare_lifecycle_step(options::OptionSet& options, const options::OptionInfo& option, std::string_view noun,
                                                    LifecycleOperation<IdType> operation, std::string_view verb) {
  auto record = options.required(option, options::id_parser<IdType>(noun));
  auto actor = options.required(options::actor_option, options::id_parser<zz::labs::IdentityId>("actor"));
  return [=](RunContext& ctx) -> CommandResult {
    const auto id = ZZ_TRY(record.parse());
    const auto by = ZZ_TRY(actor.parse());
    auto event = ZZ_TRY(support::as_cli(operation(ctx.state.registry, id, by, ctx.now)));
    return report_change(ctx, std::move(event), std::string(verb) + " " + std::string(noun) + " " + id.to_string(),
                         empty_object());
  };
}

// Declares `option` (the record's id) and the output format; the handler
// prints the record found by `find` as its dump, or its stored JSON form with
// `--output json`, and fails with "not found" when there is none.
template <class IdType, class Record>
[[nodiscard]] CommandHandler declare_inspect_record(options::OptionSet& options, const options::OptionInfo& option,
                                                    std::string_view noun,
                                                    const Record* (*find)(const zz::labs::LabsRegistry&,
                                                                          const IdType&)) {
  auto record = options.required(option, options::id_parser<IdType>(noun));
  auto output = declare_record_output(options);
  return [=](RunContext& ctx) -> CommandResult {
    const auto id = ZZ_TRY(record.parse());
    const auto format = ZZ_TRY(output.parse());
    const Record* found = find(ctx.state.registry, id);
    if (found == nullptr) return std::unexpected(support::CliError::not_found());
    if (format == RecordFormat::Json) {
      zz::contracts::json::Document doc;
      return print_json_line(zz::contracts::json::write(*found, doc.GetAllocator()));
    }
    return support::print(dump(*found).render() + "\n");
  };
}

}  // namespace zz::commands
