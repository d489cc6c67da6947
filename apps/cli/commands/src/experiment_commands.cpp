#include "experiment_commands.hpp"

#include <string>

#include "arg_parsers.hpp"
#include "labs/experiment_ops.hpp"
#include "labs/ids.hpp"
#include "lifecycle_command.hpp"
#include "record_output.hpp"
#include "report_change.hpp"
#include "text_layout.hpp"

namespace zozidaruva {
namespace {

namespace json = tandrel_contracts::json;
using tandrel_contracts::IdentityId;
using tandrel_contracts::TenantId;
using tandrel_contracts::WorkspaceId;
using vellari_engine::ExperimentId;

CommandHandler declare_create(OptionSet& options) {
  auto tenant = options.required({"--tenant"}, id_parser<TenantId>("tenant"));
  auto workspace = options.required({"--workspace"}, id_parser<WorkspaceId>("workspace"));
  auto name = options.required({"--name"}, slug_parser("--name"));
  auto description = options.required({"--description"}, free_text());
  auto owner = options.required({"--owner"}, id_parser<IdentityId>("owner"));
  auto risk = options.defaulted({"--risk", "standard | security-relevant"}, "standard", parse_risk);
  auto expires = options.optional({"--expires", "RFC 3339. Required for `--risk security-relevant`"},
                                  timestamp_parser("--expires"));
  return [=](RunContext& ctx) -> CommandResult {
    const auto tenant_id = ZZ_TRY(tenant.parse());
    const auto workspace_id = ZZ_TRY(workspace.parse());
    const auto owner_id = ZZ_TRY(owner.parse());
    const auto risk_level = ZZ_TRY(risk.parse());
    const auto expires_at = ZZ_TRY(expires.parse());
    const auto slug = ZZ_TRY(name.parse());
    const auto text = ZZ_TRY(description.parse());

    auto [experiment, event] = ZZ_TRY(as_cli(vellari_engine::create_experiment(
        ctx.state.registry, tenant_id, workspace_id, slug.as_str(), text, owner_id, risk_level, ctx.now, expires_at)));
    JsonResult value;
    value.field("experiment_id", experiment.experiment_id);
    return report_change(ctx, std::move(event),
                         "created experiment " + experiment.experiment_id.to_string() + " (" +
                             std::string(vellari_engine::display_name(experiment.risk_level)) + ", " +
                             std::string(vellari_engine::display_name(experiment.status)) + ")",
                         value);
  };
}

CommandHandler declare_transition(OptionSet& options, LifecycleOperation<ExperimentId> operation,
                                  std::string_view verb) {
  return declare_lifecycle_step(options, "--experiment", "experiment", operation, verb);
}

CommandHandler declare_start(OptionSet& o) { return declare_transition(o, vellari_engine::start_experiment, "started"); }
CommandHandler declare_pause(OptionSet& o) { return declare_transition(o, vellari_engine::pause_experiment, "paused"); }
CommandHandler declare_kill(OptionSet& o) { return declare_transition(o, vellari_engine::kill_experiment, "killed"); }
CommandHandler declare_retire(OptionSet& o) {
  return declare_transition(o, vellari_engine::retire_experiment, "retired");
}

CommandHandler declare_list(OptionSet& options) {
  auto status = options.optional({"--status", "Only experiments in this status: draft | active | paused | killed | retired"},
                                 parse_experiment_status);
  auto risk = options.optional({"--risk", "Only experiments of this risk level: standard | security-relevant"},
                               parse_risk);
  auto output = declare_record_output(options);
  return [=](RunContext& ctx) -> CommandResult {
    const auto wanted_status = ZZ_TRY(status.parse());
    const auto wanted_risk = ZZ_TRY(risk.parse());
    const auto format = ZZ_TRY(output.parse());
    json::Document doc;
    json::Value records(rapidjson::kArrayType);
    std::string out;
    for (const auto& [id, experiment] : ctx.state.registry.experiments) {
      if (wanted_status && experiment.status != *wanted_status) continue;
      if (wanted_risk && experiment.risk_level != *wanted_risk) continue;
      if (format == RecordFormat::Json) {
        records.PushBack(json::write(experiment, doc.GetAllocator()), doc.GetAllocator());
        continue;
      }
      out += id.to_string();
      out += "  ";
      out += pad_right(shown(experiment.name), 10);
      out += "  ";
      out += pad_right(vellari_engine::display_name(experiment.risk_level), 18);
      out += "  ";
      out += vellari_engine::display_name(experiment.status);
      out += '\n';
    }
    if (format == RecordFormat::Json) return print_json_line(records);
    return print(out);
  };
}

CommandHandler declare_inspect(OptionSet& options) {
  auto experiment = options.required({"--experiment"}, id_parser<ExperimentId>("experiment"));
  auto output = declare_record_output(options);
  return [=](RunContext& ctx) -> CommandResult {
    const auto id = ZZ_TRY(experiment.parse());
    const auto format = ZZ_TRY(output.parse());
    const auto* found = ctx.state.registry.experiment(id);
    if (found == nullptr) return std::unexpected(CliError::not_found());
    if (format == RecordFormat::Json) {
      json::Document doc;
      return print_json_line(json::write(*found, doc.GetAllocator()));
    }
    return print(vellari_engine::dump(*found).render() + "\n");
  };
}

constexpr CommandRow rows[] = {
    {"create", "Register a new experiment. `--risk security-relevant` requires `--expires`", declare_create},
    {"start", "", declare_start},
    {"pause", "", declare_pause},
    {"kill", "", declare_kill},
    {"retire", "", declare_retire},
    {"list", "", declare_list},
    {"inspect", "", declare_inspect},
};

}  // namespace

const CommandGroup experiment_commands{"experiment", "Manage experiments", rows};

}  // namespace zozidaruva
