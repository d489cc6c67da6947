/*
 * Defines the `experiment` command group: create, the start/pause/kill/retire lifecycle steps,
 * list and inspect. Each declarer registers its options on the `OptionSet` at setup and returns a
 * handler that parses them only when run. `ZZ_TRY` returns the first parse error before any
 * registry work. Creation goes through `create_experiment` and `report_change`, which takes both a
 * text line and a JSON value. Lifecycle steps and inspect reuse the generic
 * `declare_lifecycle_step` and `declare_inspect_record` helpers. The `rows` table ties each
 * subcommand name to its declarer, help and examples.
 */
#include "commands/experiment_commands.hpp"

#include <string>

#include "options/arg_parsers.hpp"
#include "labs/experiment_ops.hpp"
#include "labs/ids.hpp"
#include "record_commands.hpp"
#include "record_output.hpp"
#include "report_change.hpp"
#include "support/text_layout.hpp"

namespace zz::commands {

using options::OptionInfo;
using options::OptionSet;
using options::choices_of;
using options::description_option;
using options::free_text;
using options::id_parser;
using options::instant_option;
using options::parse_experiment_status;
using options::parse_risk;
using options::record_option;
using options::risk_option;
using options::slug_parser;
using options::tenant_option;
using options::timestamp_parser;
using options::workspace_option;
using support::JsonResult;
using support::as_cli;
using support::pad_right;
using support::print;
using support::shown;
namespace {

namespace json = zz::contracts::json;
using zz::contracts::IdentityId;
using zz::contracts::TenantId;
using zz::contracts::WorkspaceId;
using zz::labs::ExperimentId;

// Shared by the four lifecycle steps and `inspect`, so all of them name the experiment with the
// same option.
const OptionInfo experiment_option = record_option("--experiment", "The experiment, by its UUID");

CommandHandler declare_create(OptionSet& options) {
  auto tenant = options.required(tenant_option, id_parser<TenantId>("tenant"));
  auto workspace = options.required(workspace_option, id_parser<WorkspaceId>("workspace"));
  auto name = options.required(
      {"--name", "Short name: lower-case letters, digits and single inner hyphens, up to 64 bytes", "SLUG"},
      slug_parser("--name"));
  auto description = options.required(description_option, free_text());
  auto owner = options.required(record_option("--owner", "Identity UUID of the experiment's owner"),
                                id_parser<IdentityId>("owner"));
  // Omitting `--risk` behaves as if "standard" were given; the default text goes through
  // `parse_risk` like any other value.
  auto risk = options.defaulted(risk_option("standard | security-relevant"), "standard", parse_risk);
  // The handler passes this on even when absent. The pairing with security-relevant risk that the
  // help mentions is not checked in this file, so it is left to `create_experiment`.
  auto expires = options.optional(instant_option("--expires", "RFC 3339. Required for `--risk security-relevant`"),
                                  timestamp_parser("--expires"));
  return [=](RunContext& ctx) -> CommandResult {
    // Values are parsed in this order: tenant, workspace, owner, risk, expires, name, then
    // description. When several are bad, the first one in this sequence is the error reported.
    const auto tenant_id = ZZ_TRY(tenant.parse());
    const auto workspace_id = ZZ_TRY(workspace.parse());
    const auto owner_id = ZZ_TRY(owner.parse());
    const auto risk_level = ZZ_TRY(risk.parse());
    const auto expires_at = ZZ_TRY(expires.parse());
    const auto slug = ZZ_TRY(name.parse());
    const auto text = ZZ_TRY(description.parse());

    // The creation time is the run's clock `ctx.now`. A refused creation is converted by `as_cli`
    // and returned before anything is reported.
    auto [experiment, event] = ZZ_TRY(as_cli(zz::labs::create_experiment(
        ctx.state.registry, tenant_id, workspace_id, slug.as_str(), text, owner_id, risk_level, ctx.now, expires_at)));
    // The JSON result carries only the new id, while the text line also shows risk level and
    // status.
    JsonResult value;
    value.field("experiment_id", experiment.experiment_id);
    return report_change(ctx, std::move(event),
                         "created experiment " + experiment.experiment_id.to_string() + " (" +
                             std::string(zz::labs::display_name(experiment.risk_level)) + ", " +
                             std::string(zz::labs::display_name(experiment.status)) + ")",
                         value);
  };
}

// The verb is the past tense used in the step's confirmation message, such as "paused".
CommandHandler declare_transition(OptionSet& options, LifecycleOperation<ExperimentId> operation,
                                  std::string_view verb) {
  return declare_lifecycle_step(options, experiment_option, "experiment", operation, verb);
}

// Each wrapper pairs one lifecycle operation with its verb. Which transitions are allowed is
// decided by that operation, not here.
CommandHandler declare_start(OptionSet& o) { return declare_transition(o, zz::labs::start_experiment, "started"); }
CommandHandler declare_pause(OptionSet& o) { return declare_transition(o, zz::labs::pause_experiment, "paused"); }
CommandHandler declare_kill(OptionSet& o) { return declare_transition(o, zz::labs::kill_experiment, "killed"); }
CommandHandler declare_retire(OptionSet& o) {
  return declare_transition(o, zz::labs::retire_experiment, "retired");
}

// Both filters must match, and an absent filter matches every experiment. For example, `--status
// active` alone lists every active experiment whatever its risk.
CommandHandler declare_list(OptionSet& options) {
  auto status = options.optional({.name = "--status",
                                  .help = "Only experiments in this status: draft | active | paused | killed | retired",
                                  .value_name = "STATUS",
                                  .choices = choices_of<zz::labs::experiment_statuses>()},
                                 parse_experiment_status);
  auto risk = options.optional(risk_option("Only experiments of this risk level: standard | security-relevant"),
                               parse_risk);
  auto output = declare_record_output(options);
  return [=](RunContext& ctx) -> CommandResult {
    const auto wanted_status = ZZ_TRY(status.parse());
    const auto wanted_risk = ZZ_TRY(risk.parse());
    const auto format = ZZ_TRY(output.parse());
    // The document is only used for its allocator, which owns every record pushed into `records`.
    json::Document doc;
    json::Value records(rapidjson::kArrayType);
    std::string out;
    for (const auto& [id, experiment] : ctx.state.registry.experiments) {
      if (wanted_status && experiment.status != *wanted_status) continue;
      if (wanted_risk && experiment.risk_level != *wanted_risk) continue;
      // In JSON mode, each matching experiment is written whole and the text columns are skipped.
      if (format == RecordFormat::Json) {
        records.PushBack(json::write(experiment, doc.GetAllocator()), doc.GetAllocator());
        continue;
      }
      out += id.to_string();
      out += "  ";
      // The name is padded to 10 columns and the risk level to 18, so status starts at a steady
      // column for typical values.
      out += pad_right(shown(experiment.name), 10);
      out += "  ";
      out += pad_right(zz::labs::display_name(experiment.risk_level), 18);
      out += "  ";
      out += zz::labs::display_name(experiment.status);
      out += '\n';
    }
    // With no matches, JSON prints an empty array and text prints an empty string.
    if (format == RecordFormat::Json) return print_json_line(records);
    return print(out);
  };
}

CommandHandler declare_inspect(OptionSet& options) {
  // The lookup lambda lets the shared inspect helper find an experiment by id in the registry.
  return declare_inspect_record<ExperimentId, zz::labs::LabExperiment>(
      options, experiment_option, "experiment",
      [](const zz::labs::LabsRegistry& registry, const ExperimentId& id) { return registry.experiment(id); });
}

constexpr std::string_view create_examples[] = {
    "zozidaruva experiment create --tenant \"$TENANT\" --workspace \"$WORKSPACE\" --name checkout-redesign "
    "--description \"One-page checkout\" --owner \"$OWNER\"",
    "zozidaruva experiment create --tenant \"$TENANT\" --workspace \"$WORKSPACE\" --name passkey-login "
    "--description \"Passkeys\" --owner \"$OWNER\" --risk security-relevant --expires 2030-06-30T00:00:00Z",
};
constexpr std::string_view start_examples[] = {
    "zozidaruva experiment start --experiment \"$EXPERIMENT\" --actor \"$OWNER\""};
constexpr std::string_view pause_examples[] = {
    "zozidaruva experiment pause --experiment \"$EXPERIMENT\" --actor \"$OWNER\""};
constexpr std::string_view kill_examples[] = {
    "zozidaruva experiment kill --experiment \"$EXPERIMENT\" --actor \"$OWNER\""};
constexpr std::string_view retire_examples[] = {
    "zozidaruva experiment retire --experiment \"$EXPERIMENT\" --actor \"$OWNER\""};
constexpr std::string_view list_examples[] = {
    "zozidaruva experiment list",
    "zozidaruva experiment list --status active --risk security-relevant --output json",
};
constexpr std::string_view inspect_examples[] = {"zozidaruva experiment inspect --experiment \"$EXPERIMENT\""};

// The help strings describe the lifecycle to users. The transitions themselves are enforced by the
// labs operations each declarer calls.
constexpr CommandRow rows[] = {
    {.name = "create", .help = "Register a new experiment. `--risk security-relevant` requires `--expires`",
     .declare = declare_create,
     .examples = create_examples},
    {.name = "start", .help = "Start a draft or paused experiment (it becomes active)",
     .declare = declare_start,
     .examples = start_examples},
    {.name = "pause", .help = "Pause an active experiment; `start` resumes it",
     .declare = declare_pause,
     .examples = pause_examples},
    {.name = "kill", .help = "Stop an active or paused experiment for good; only `retire` follows",
     .declare = declare_kill,
     .examples = kill_examples},
    {.name = "retire", .help = "Retire an experiment once it is over; nothing follows",
     .declare = declare_retire,
     .examples = retire_examples},
    {.name = "list", .help = "List the experiments: id, name, risk level and status",
     .declare = declare_list,
     .examples = list_examples},
    {.name = "inspect", .help = "Show one experiment in full",
     .declare = declare_inspect,
     .examples = inspect_examples},
};

}  // namespace

// Groups the rows under `experiment`, so each appears as `experiment <row name>`.
const CommandGroup experiment_commands{"experiment", "Manage experiments", rows};

}  // namespace zz::commands
