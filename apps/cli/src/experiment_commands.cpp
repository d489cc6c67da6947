/*
 * Registers the experiment subcommands with CLI11 and runs them. Each subcommand binds its options
 * into a struct held by shared_ptr, so the parsed text outlives this registration call. Its
 * callback fires only when that subcommand is parsed, and stores a handler closure in `selected`.
 * When a handler runs, it parses the texts into typed ids, applies the engine operation to the
 * registry, records the returned audit event in the state, then emits text or JSON.
 */
#include "experiment_commands.hpp"

#include <memory>
#include <string>

#include "arg_parsers.hpp"
#include "audit_record.hpp"
#include "labs/experiment_ops.hpp"
#include "labs/ids.hpp"
#include "text_layout.hpp"

namespace zozidaruva {
namespace {

namespace json = tandrel_contracts::json;
using tandrel_contracts::IdentityId;
using tandrel_contracts::TenantId;
using tandrel_contracts::WorkspaceId;
using vellari_engine::ExperimentId;

struct CreateOptions {
  // These hold the raw strings CLI11 filled in, and checking waits until the handler runs. risk
  // starts as "standard", so an omitted --risk parses as the standard level.
  std::string tenant, workspace, name, description, owner, risk = "standard", expires;
  // This is set from the option's count in the callback, since the string alone cannot tell an
  // absent --expires from an empty one.
  bool has_expires = false;
};

struct TransitionOptions {
  std::string experiment, actor;
};

enum class Transition { Start, Pause, Kill, Retire };

// This turns a failure to append the event to the state's audit chain into a core CliError.
std::expected<void, CliError> record(RunContext& ctx, tandrel_audit::AuditEvent event) {
  auto recorded = record_audit_event(ctx.state, std::move(event));
  if (!recorded) return std::unexpected(CliError::core(recorded.error()));
  return {};
}

std::expected<void, CliError> run_create(RunContext& ctx, const CreateOptions& o) {
  // Values are parsed in this order: tenant, workspace, owner, risk, expires, then name. When
  // several are bad, only the first is reported.
  const auto tenant = ZZ_TRY(parse_id<TenantId>("tenant", o.tenant));
  const auto workspace = ZZ_TRY(parse_id<WorkspaceId>("workspace", o.workspace));
  const auto owner = ZZ_TRY(parse_id<IdentityId>("owner", o.owner));
  const auto risk = ZZ_TRY(parse_risk(o.risk));
  std::optional<tandrel_contracts::Timestamp> expires;
  // --expires is parsed only when it was given. Otherwise nullopt goes to the engine, which
  // decides whether an expiry is needed.
  if (o.has_expires) expires = ZZ_TRY(parse_timestamp("--expires", o.expires));
  const auto name = ZZ_TRY(parse_slug("--name", o.name));

  auto created = vellari_engine::create_experiment(ctx.state.registry, tenant, workspace, name.as_str(),
                                                    o.description, owner, risk, ctx.now, expires);
  // An engine refusal becomes a domain error before anything is recorded or printed.
  if (!created) return std::unexpected(CliError::domain(std::move(created).error()));
  auto& [experiment, event] = *created;
  // The event is recorded after the registry has changed and before any output. If recording
  // fails, the command ends with that error and prints nothing.
  ZZ_TRY(record(ctx, std::move(event)));

  json::Document doc;
  // JSON mode reports only the new id. The text line also gives the risk level and status, for
  // example "created experiment <id> (standard, <status>)".
  const json::Value value =
      json::ObjectBuilder(doc.GetAllocator()).field("experiment_id", experiment.experiment_id).build();
  emit(ctx.mode,
       "created experiment " + experiment.experiment_id.to_string() + " (" +
           std::string(vellari_engine::display_name(experiment.risk_level)) + ", " +
           std::string(vellari_engine::display_name(experiment.status)) + ")",
       value);
  return {};
}

std::expected<void, CliError> run_transition(RunContext& ctx, Transition transition, const TransitionOptions& o) {
  const auto id = ZZ_TRY(parse_id<ExperimentId>("experiment", o.experiment));
  const auto actor = ZZ_TRY(parse_id<IdentityId>("actor", o.actor));
  auto& registry = ctx.state.registry;
  // Every branch yields the same expected type, so one variable holds whichever operation was
  // chosen. Retire is the last branch and takes every value other than Start, Pause and Kill.
  std::expected<tandrel_audit::AuditEvent, vellari_engine::EngineError> event =
      transition == Transition::Start   ? vellari_engine::start_experiment(registry, id, actor, ctx.now)
      : transition == Transition::Pause ? vellari_engine::pause_experiment(registry, id, actor, ctx.now)
      : transition == Transition::Kill  ? vellari_engine::kill_experiment(registry, id, actor, ctx.now)
                                        : vellari_engine::retire_experiment(registry, id, actor, ctx.now);
  if (!event) return std::unexpected(CliError::domain(std::move(event).error()));
  ZZ_TRY(record(ctx, std::move(*event)));

  // The verb is chosen with the same branch order as the operation above, so each transition
  // reports its own past tense.
  const char* verb = transition == Transition::Start   ? "started"
                     : transition == Transition::Pause ? "paused"
                     : transition == Transition::Kill  ? "killed"
                                                       : "retired";
  // A transition has nothing to return in JSON mode, so it emits an empty object.
  const json::Value empty(rapidjson::kObjectType);
  emit(ctx.mode, std::string(verb) + " experiment " + id.to_string(), empty);
  return {};
}

std::expected<void, CliError> run_list(RunContext& ctx) {
  std::string out;
  // list ignores ctx.mode and always prints this text table in the registry's iteration order.
  // Names are padded to 10 columns and risk levels to 18.
  for (const auto& [id, experiment] : ctx.state.registry.experiments) {
    out += id.to_string();
    out += "  ";
    out += pad_right(experiment.name, 10);
    out += "  ";
    out += pad_right(vellari_engine::display_name(experiment.risk_level), 18);
    out += "  ";
    out += vellari_engine::display_name(experiment.status);
    out += '\n';
  }
  print(out);
  return {};
}

std::expected<void, CliError> run_inspect(RunContext& ctx, const std::string& experiment_text) {
  const auto id = ZZ_TRY(parse_id<ExperimentId>("experiment", experiment_text));
  const auto* experiment = ctx.state.registry.experiment(id);
  // A well-formed but unknown id gives not_found, which is separate from the parse error a
  // malformed id gets.
  if (experiment == nullptr) return std::unexpected(CliError::not_found());
  // The rendered dump is printed whatever the output mode.
  print(vellari_engine::dump(*experiment).render() + "\n");
  return {};
}

void add_transition(CLI::App& group, const char* name, Transition transition, CommandHandler& selected) {
  // The CLI11 bindings and the handler closure both use this struct after the function returns.
  // Sharing ownership keeps the values alive until the handler runs.
  auto options = std::make_shared<TransitionOptions>();
  CLI::App* sub = group.add_subcommand(name);
  sub->add_option("--experiment", options->experiment)->type_name("EXPERIMENT")->required();
  sub->add_option("--actor", options->actor)->type_name("ACTOR")->required();
  // The callback only chooses the handler, and the work happens when the handler runs. `selected`
  // is held by reference and must outlive parsing.
  sub->callback([options, transition, &selected] {
    selected = [options, transition](RunContext& ctx) { return run_transition(ctx, transition, *options); };
  });
}

}  // namespace

void add_experiment_commands(CLI::App& root, CommandHandler& selected) {
  CLI::App* group = root.add_subcommand("experiment", "Manage experiments");

  auto create = std::make_shared<CreateOptions>();
  CLI::App* sub = group->add_subcommand("create", "Register a new experiment. `--risk security-relevant` requires `--expires`");
  sub->add_option("--tenant", create->tenant)->type_name("TENANT")->required();
  sub->add_option("--workspace", create->workspace)->type_name("WORKSPACE")->required();
  sub->add_option("--name", create->name)->type_name("NAME")->required();
  sub->add_option("--description", create->description)->type_name("DESCRIPTION")->required();
  sub->add_option("--owner", create->owner)->type_name("OWNER")->required();
  sub->add_option("--risk", create->risk, "standard | security-relevant")->type_name("RISK")->capture_default_str();
  CLI::Option* expires = sub->add_option("--expires", create->expires, "RFC 3339. Required for `--risk security-relevant`")
                             ->type_name("EXPIRES");
  sub->callback([create, expires, &selected] {
    // count() is read inside the callback, after parsing, so an --expires given with an empty
    // value still counts as present.
    create->has_expires = expires->count() > 0;
    selected = [create](RunContext& ctx) { return run_create(ctx, *create); };
  });

  // The four transitions share the --experiment and --actor options and differ only in the enum
  // passed down.
  add_transition(*group, "start", Transition::Start, selected);
  add_transition(*group, "pause", Transition::Pause, selected);
  add_transition(*group, "kill", Transition::Kill, selected);
  add_transition(*group, "retire", Transition::Retire, selected);

  CLI::App* list = group->add_subcommand("list");
  list->callback([&selected] { selected = [](RunContext& ctx) { return run_list(ctx); }; });

  // inspect has one value, so it shares a plain string instead of an options struct.
  auto inspect_id = std::make_shared<std::string>();
  CLI::App* inspect = group->add_subcommand("inspect");
  inspect->add_option("--experiment", *inspect_id)->type_name("EXPERIMENT")->required();
  inspect->callback([inspect_id, &selected] {
    selected = [inspect_id](RunContext& ctx) { return run_inspect(ctx, *inspect_id); };
  });
}

}  // namespace zozidaruva
