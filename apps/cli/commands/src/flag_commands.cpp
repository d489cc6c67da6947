/*
 * Declares the `flag` command group: each declare_* function registers its options on an OptionSet
 * while the command line is being set up and returns a handler closure that later runs against a
 * RunContext. A handler parses the option handles it captured, calls a zz::labs registry operation
 * and either reports the resulting change event through report_change or prints what it read.
 * `evaluate` has two paths: a before_state hook reads the whole --contexts input before the state
 * is locked and leaves it in a shared slot, and the handler checks that slot to choose between the
 * batch run and a single evaluation. The rows table pairs each subcommand name with its help text,
 * declaring function and examples, and flag_commands publishes it as one CommandGroup.
 */
#include "commands/flag_commands.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "options/arg_parsers.hpp"
#include "flag_batch.hpp"
#include "options/flag_consent_parsers.hpp"
#include "commands/flag_explain.hpp"
#include "commands/flag_request.hpp"
#include "commands/flag_text.hpp"
#include "labs/evaluation.hpp"
#include "labs/flag_ops.hpp"
#include "labs/ids.hpp"
#include "record_commands.hpp"
#include "record_output.hpp"
#include "report_change.hpp"
#include "support/text_layout.hpp"

namespace zz::commands {

using options::KillSwitchState;
using options::OptionInfo;
using options::OptionSet;
using options::PrepareContext;
using options::actor_option;
using options::choices_of;
using options::description_option;
using options::free_text;
using options::id_parser;
using options::parse_criteria;
using options::parse_flag_kind;
using options::parse_flag_status;
using options::parse_flag_value;
using options::parse_guarded_capability;
using options::parse_kill_switch_state;
using options::parse_risk;
using options::parse_variant_list;
using options::record_option;
using options::risk_option;
using options::slug_parser;
using options::tenant_option;
using options::workspace_option;
using support::JsonResult;
using support::as_cli;
using support::emit;
using support::pad_right;
using support::print;
using support::shown;
namespace {

namespace json = zz::contracts::json;
using zz::contracts::IdentityId;
using zz::contracts::Pseudonym;
using zz::contracts::TenantId;
using zz::contracts::WorkspaceId;
using zz::labs::ExperimentId;
using zz::labs::FlagId;
using zz::labs::FlagValue;
using zz::labs::GuardedCapability;

// Shared by every subcommand that addresses an existing flag (add-rule, the lifecycle steps,
// kill-switch, inspect), so the option reads the same in each one's help.
const OptionInfo flag_option = record_option("--flag", "The flag, by its UUID");

// Options are only declared here; the handler captures the option handles by value and parses them
// when it runs. Each ZZ_TRY takes the error path on a failed parse, so when several values are
// bad, the first one in the handler's order below is the one reported.
CommandHandler declare_create(OptionSet& options) {
  auto experiment = options.required(record_option("--experiment", "The experiment the flag belongs to, by its UUID"),
                                     id_parser<ExperimentId>("experiment"));
  auto tenant = options.required(tenant_option, id_parser<TenantId>("tenant"));
  auto workspace = options.required(workspace_option, id_parser<WorkspaceId>("workspace"));
  auto key = options.required(
      {"--key", "The flag's key in code: lower-case letters, digits and single inner hyphens, up to 64 bytes", "SLUG"},
      slug_parser("--key"));
  auto description = options.required(description_option, free_text());
  // The default is given as text and goes through parse_risk like a typed value, so an absent
  // --risk yields the same level as `--risk standard`.
  auto risk = options.defaulted(risk_option("standard | security-relevant"), "standard", parse_risk);
  auto kind = options.defaulted({.name = "--kind",
                                 .help = "boolean | percentage | variant",
                                 .value_name = "KIND",
                                 .choices = choices_of<zz::labs::flag_kinds>()},
                                "boolean", parse_flag_kind);
  // Optional because only variant flags use it; when it is absent, the handler passes an empty
  // list.
  auto variants = options.optional({"--variants", "Comma-separated, only for `--kind variant`", "NAMES"},
                                   parse_variant_list);
  auto default_value = options.required(
      {"--default", "`bool:true` | `bool:false` | `pct:0`..`pct:100` | `variant:<name>`", "VALUE"}, parse_flag_value);
  // The option parser accepts only a capability name. The handler does no check against --risk or
  // --default itself; it passes the capability to create_flag unchanged.
  auto guard = options.optional(
      {.name = "--guard",
       .help = "encryption | authentication | audit-chain — marks this flag as guarding a shipped security guarantee. "
               "Requires `--risk security-relevant` and `--default bool:true`; any other combination is refused at "
               "construction",
       .value_name = "CAPABILITY",
       .choices = choices_of<zz::labs::guarded_capabilities>()},
      parse_guarded_capability);
  auto actor = options.required(actor_option, id_parser<IdentityId>("actor"));
  return [=](RunContext& ctx) -> CommandResult {
    const auto experiment_id = ZZ_TRY(experiment.parse());
    const auto tenant_id = ZZ_TRY(tenant.parse());
    const auto workspace_id = ZZ_TRY(workspace.parse());
    const auto actor_id = ZZ_TRY(actor.parse());
    const auto risk_level = ZZ_TRY(risk.parse());
    const auto flag_kind = ZZ_TRY(kind.parse());
    // The outer ZZ_TRY handles a malformed list, and value_or covers an absent one, so `--kind
    // boolean` without --variants sends an empty vector.
    auto variant_names = ZZ_TRY(variants.parse()).value_or(std::vector<std::string>{});
    auto value = ZZ_TRY(default_value.parse());
    const auto capability = ZZ_TRY(guard.parse());
    const auto flag_key = ZZ_TRY(key.parse());
    auto text = ZZ_TRY(description.parse());

    // as_cli turns an engine refusal (for instance a guard with the wrong risk or default) into a
    // CLI error. On success the new flag and its change event come back together, and the event
    // goes on to report_change.
    auto [flag, event] = ZZ_TRY(as_cli(zz::labs::create_flag(
        ctx.state.registry, experiment_id, tenant_id, workspace_id, flag_key.as_str(), std::move(text), risk_level,
        capability, flag_kind, std::move(variant_names), std::move(value), actor_id, ctx.now)));
    // The JSON result carries only the new id; risk, guard and default appear only in the text
    // line.
    JsonResult result;
    result.field("flag_id", flag.flag_id);
    return report_change(ctx, std::move(event),
                         shown("created flag " + flag.flag_id.to_string() + " (" +
                               std::string(zz::labs::display_name(flag.risk_level)) +
                               ", guard=" + guard_text(flag.guarded_capability) +
                               ", default=" + one_line(flag.default_value) + ")"),
                         result);
  };
}

// Builds one EligibilityRule from --name, --criteria and --outcome and hands it to add_flag_rule.
// Where the rule goes among the flag's existing rules is decided there, not here.
CommandHandler declare_add_rule(OptionSet& options) {
  auto flag = options.required(flag_option, id_parser<FlagId>("flag"));
  auto name = options.required({"--name", "The rule's name, a slug", "SLUG"}, slug_parser("--name"));
  auto criteria = options.required({"--criteria", "Whom the rule matches (see above)", "CRITERION"}, parse_criteria);
  auto outcome = options.required(
      {"--outcome", "The value served when the rule matches, written like `--default` of `flag create`", "VALUE"},
      parse_flag_value);
  auto actor = options.required(actor_option, id_parser<IdentityId>("actor"));
  return [=](RunContext& ctx) -> CommandResult {
    const auto id = ZZ_TRY(flag.parse());
    const auto by = ZZ_TRY(actor.parse());
    const auto rule_name = ZZ_TRY(name.parse());
    auto criterion = ZZ_TRY(criteria.parse());
    auto value = ZZ_TRY(outcome.parse());
    zz::labs::EligibilityRule rule{rule_name.as_str(), std::move(criterion), std::move(value)};
    auto event = ZZ_TRY(as_cli(zz::labs::add_flag_rule(ctx.state.registry, id, std::move(rule), by, ctx.now)));
    // Nothing new needs returning beyond the change event, so the JSON result is an empty object.
    return report_change(ctx, std::move(event), "added rule to flag " + id.to_string(), empty_object());
  };
}

// The registry operation of one lifecycle step or kill-switch move.
using FlagOperation = LifecycleOperation<FlagId>;

// Binds the shared lifecycle-step declaration to the flag option and the noun "flag"; `verb` is
// the past-tense word used when reporting the change.
CommandHandler declare_transition(OptionSet& options, FlagOperation operation, std::string_view verb) {
  return declare_lifecycle_step(options, flag_option, "flag", operation, verb);
}

// Each wrapper pairs one registry operation with its verb. Adding a lifecycle step means a wrapper
// here plus a row in the table below.
CommandHandler declare_enable(OptionSet& o) { return declare_transition(o, zz::labs::enable_flag, "enabled"); }
CommandHandler declare_disable(OptionSet& o) { return declare_transition(o, zz::labs::disable_flag, "disabled"); }
CommandHandler declare_retire(OptionSet& o) { return declare_transition(o, zz::labs::retire_flag, "retired"); }

CommandHandler declare_kill_switch(OptionSet& options) {
  // Read as free text, and turned into a state only when the handler runs. The raw word is kept so
  // the report repeats it as typed.
  auto state = options.positional({.name = "ON_OFF", .help = "on | off", .value_name = "ON_OFF", .choices = "on|off"},
                                  free_text());
  auto flag = options.required(flag_option, id_parser<FlagId>("flag"));
  auto actor = options.required(actor_option, id_parser<IdentityId>("actor"));
  return [=](RunContext& ctx) -> CommandResult {
    const auto id = ZZ_TRY(flag.parse());
    const auto by = ZZ_TRY(actor.parse());
    const auto word = ZZ_TRY(state.parse());
    // Any state other than Engage selects clear_kill_switch, so this two-way choice relies on
    // parse_kill_switch_state refusing every word but the two it knows.
    const auto move = ZZ_TRY(parse_kill_switch_state(word));
    const FlagOperation operation =
        move == KillSwitchState::Engage ? zz::labs::trigger_kill_switch : zz::labs::clear_kill_switch;
    auto event = ZZ_TRY(as_cli(operation(ctx.state.registry, id, by, ctx.now)));
    return report_change(ctx, std::move(event), "kill-switch " + word + " for flag " + id.to_string(),
                         empty_object());
  };
}

CommandHandler declare_evaluate(OptionSet& options) {
  // The same request options as `flag explain`, minus what RequestUse::Evaluate leaves out. They
  // are parsed in the hook for a batch and in the handler for a single run, never both.
  const RequestOptions request = declare_request_options(options, RequestUse::Evaluate);
  auto explain = options.flag({"--explain", "Also print the reason of the served value"});
  auto contexts = options.optional(
      {"--contexts", "Evaluate every context of this JSON Lines file (`-` for standard input), one per line, in one run",
       "FILE"},
      free_text());
  // The options and the whole input of --contexts, taken before the lock.
  struct Batch {
    RequestDefaults defaults;
    std::string input;
  };
  // A shared pointer because the hook and the handler each capture their own copy. A plain
  // optional copied into both lambdas would leave the handler's copy empty, and the batch path
  // would never be taken.
  auto batch = std::make_shared<std::optional<Batch>>();
  // Without --contexts the hook leaves the slot empty and the handler takes the single-request
  // path.
  options.before_state([=](const PrepareContext&) -> CommandResult {
    const auto source = ZZ_TRY(contexts.parse());
    if (!source) return {};
    // The request defaults are parsed before the input is read, so a bad option is reported
    // without consuming standard input or opening the file.
    auto defaults = ZZ_TRY(parse_request_options(request));
    *batch = Batch{std::move(defaults), ZZ_TRY(read_batch_input(*source))};
    return {};
  });
  return [=](RunContext& ctx) -> CommandResult {
    // --explain is not consulted on this path; batch output lines always carry the stored form of
    // the reason.
    if (*batch) return evaluate_batch(ctx.state.registry, (*batch)->input, (*batch)->defaults, ctx.now);
    const FlagRequest one = single_request(ZZ_TRY(parse_request_options(request)));
    // registry.evaluate both serves the value and appends an entry to registry.evaluations, so the
    // --explain branch below has to run after it in the same handler.
    const auto value = ZZ_TRY(as_cli(ctx.state.registry.evaluate(one.flag, one.context, ctx.now)));
    const std::string served = one_line(value);
    const std::string who = one.context.subject.to_string();
    // Text mode prints "subject <id> -> <value>". The JSON object has `result` and `subject`, plus
    // `reason` with --explain.
    std::string text = shown("subject " + who + " -> " + served);
    json::Document doc;
    json::ObjectBuilder result(doc.GetAllocator());
    result.field("result", served).field("subject", who);
    if (explain.is_on()) {
      // The reason evaluation has just recorded.
      const auto& reason = ctx.state.registry.evaluations.back().reason;
      text += "\nreason: " + shown(reason_text(reason));
      result.field("reason", reason);
    }
    // emit chooses between the text and the JSON document according to ctx.mode.
    return emit(ctx.mode, text, result.build());
  };
}

// explain_flag builds the whole output in the requested mode and works on a const registry through
// decide, so no evaluation is recorded; this handler only prints what it returns.
CommandHandler declare_explain(OptionSet& options) {
  const RequestOptions request = declare_request_options(options, RequestUse::Explain);
  return [=](RunContext& ctx) -> CommandResult {
    const FlagRequest one = single_request(ZZ_TRY(parse_request_options(request)));
    return print(ZZ_TRY(as_cli(explain_flag(ctx.state.registry, one.flag, one.context, ctx.now, ctx.mode))));
  };
}

// The filters combine: a flag is listed only if it passes every filter that was given, and with
// none given every flag is listed, in the iteration order of registry.flags.
CommandHandler declare_list(OptionSet& options) {
  auto experiment = options.optional(record_option("--experiment", "Only the flags of this experiment"),
                                     id_parser<ExperimentId>("experiment"));
  auto status = options.optional({.name = "--status",
                                  .help = "Only flags in this status: draft | active | disabled | retired",
                                  .value_name = "STATUS",
                                  .choices = choices_of<zz::labs::flag_statuses>()},
                                 parse_flag_status);
  auto key = options.optional({"--key", "Only flags with this key", "SLUG"}, slug_parser("--key"));
  auto output = declare_record_output(options);
  return [=](RunContext& ctx) -> CommandResult {
    const auto wanted_experiment = ZZ_TRY(experiment.parse());
    const auto wanted_status = ZZ_TRY(status.parse());
    const auto wanted_key = ZZ_TRY(key.parse());
    const auto format = ZZ_TRY(output.parse());
    json::Document doc;
    // In JSON mode the matching flags are collected into one array printed as a single line; if
    // nothing matches, that array is empty. The text buffer `out` is used only in text mode.
    json::Value records(rapidjson::kArrayType);
    std::string out;
    for (const auto& [id, flag] : ctx.state.registry.flags) {
      if (wanted_experiment && flag.experiment_id != *wanted_experiment) continue;
      if (wanted_status && flag.status != *wanted_status) continue;
      // The key filter compares the slug's text with the stored flag_key exactly.
      if (wanted_key && flag.flag_key != wanted_key->as_str()) continue;
      if (format == RecordFormat::Json) {
        records.PushBack(json::write(flag, doc.GetAllocator()), doc.GetAllocator());
        continue;
      }
      out += id.to_string();
      out += "  ";
      // Keys are padded to a 24-character column so the columns after them line up for keys of up
      // to that length.
      out += pad_right(shown(flag.flag_key), 24);
      out += "  ";
      out += zz::labs::display_name(flag.risk_level);
      out += "  ";
      out += zz::labs::display_name(flag.status);
      out += "  guard=";
      out += guard_text(flag.guarded_capability);
      out += "  kill_switch=";
      out += flag.kill_switch_engaged ? "true" : "false";
      out += '\n';
    }
    if (format == RecordFormat::Json) return print_json_line(records);
    return print(out);
  };
}

// Reuses the generic record inspection, with a lookup that asks the registry for the flag by id.
CommandHandler declare_inspect(OptionSet& options) {
  return declare_inspect_record<FlagId, zz::labs::FeatureFlag>(
      options, flag_option, "flag",
      [](const zz::labs::LabsRegistry& registry, const FlagId& id) { return registry.flag(id); });
}

// Shown in the subcommand's help; the shell variables are meant to be filled in by the reader.
constexpr std::string_view create_examples[] = {
    "zozidaruva flag create --experiment \"$EXPERIMENT\" --tenant \"$TENANT\" --workspace \"$WORKSPACE\" "
    "--key new-checkout --description \"New checkout page\" --default bool:false --actor \"$OWNER\"",
    "zozidaruva flag create --experiment \"$EXPERIMENT\" --tenant \"$TENANT\" --workspace \"$WORKSPACE\" "
    "--key checkout-layout --description \"Layout\" --kind variant --variants a,b --default variant:a "
    "--actor \"$OWNER\"",
};
constexpr std::string_view add_rule_examples[] = {
    "zozidaruva flag add-rule --flag \"$FLAG\" --name staff --criteria environment:staging --outcome bool:true "
    "--actor \"$OWNER\"",
    "zozidaruva flag add-rule --flag \"$FLAG\" --name rollout --criteria percentage:25 --outcome bool:true "
    "--actor \"$OWNER\"",
};
constexpr std::string_view enable_examples[] = {"zozidaruva flag enable --flag \"$FLAG\" --actor \"$OWNER\""};
constexpr std::string_view disable_examples[] = {"zozidaruva flag disable --flag \"$FLAG\" --actor \"$OWNER\""};
constexpr std::string_view retire_examples[] = {"zozidaruva flag retire --flag \"$FLAG\" --actor \"$OWNER\""};
constexpr std::string_view kill_switch_examples[] = {
    "zozidaruva flag kill-switch on --flag \"$FLAG\" --actor \"$OWNER\"",
    "zozidaruva flag kill-switch off --flag \"$FLAG\" --actor \"$OWNER\"",
};
constexpr std::string_view evaluate_examples[] = {
    "zozidaruva flag evaluate --flag \"$FLAG\" --tenant \"$TENANT\" --workspace \"$WORKSPACE\" --subject "
    "\"$SUBJECT\"",
    "zozidaruva flag evaluate --contexts contexts.jsonl --flag \"$FLAG\"",
};
constexpr std::string_view explain_examples[] = {
    "zozidaruva flag explain --flag \"$FLAG\" --tenant \"$TENANT\" --workspace \"$WORKSPACE\" --subject "
    "\"$SUBJECT\" --environment staging"};
constexpr std::string_view list_examples[] = {
    "zozidaruva flag list",
    "zozidaruva flag list --experiment \"$EXPERIMENT\" --status active",
};
constexpr std::string_view inspect_examples[] = {"zozidaruva flag inspect --flag \"$FLAG\""};

// Each row's `declare` is called during setup to register that subcommand's options. The add-rule
// help lists the criterion forms that flag_explain.cpp describes, one per Criterion overload.
constexpr CommandRow rows[] = {
    {.name = "create", .help = "Register a new flag under an experiment",
     .declare = declare_create,
     .examples = create_examples},
    {.name = "add-rule",
     .help = "Add a targeting rule. `--criteria` is one of: `tenant:<uuid>[,...]` `workspace:<uuid>[,...]` "
     "`environment:<tier>` `region:<slug>` `role:<role>` `allow:<uuid>[,...]` `deny:<uuid>[,...]` "
     "`percentage:<0-100>`",
     .declare = declare_add_rule,
     .examples = add_rule_examples},
    {.name = "enable",
     .help = "Enable a draft or disabled flag; its experiment must be active and unexpired, and a security-relevant flag "
     "needs an active consent",
     .declare = declare_enable,
     .examples = enable_examples},
    {.name = "disable", .help = "Disable an active flag; `enable` turns it back on",
     .declare = declare_disable,
     .examples = disable_examples},
    {.name = "retire", .help = "Retire a flag for good",
     .declare = declare_retire,
     .examples = retire_examples},
    {.name = "kill-switch", .help = "Engage (on) or release (off) a flag's kill switch, whatever its status",
     .declare = declare_kill_switch,
     .examples = kill_switch_examples},
    {.name = "evaluate", .help = "Evaluate a flag for one subject",
     .declare = declare_evaluate,
     .examples = evaluate_examples},
    {.name = "explain", .help = "Show each step of a flag's evaluation for one subject, and why it serves its value; changes nothing",
     .declare = declare_explain,
     .examples = explain_examples},
    {.name = "list", .help = "List the flags: id, key, risk level, status, guard and kill switch",
     .declare = declare_list,
     .examples = list_examples},
    {.name = "inspect", .help = "Show one flag in full",
     .declare = declare_inspect,
     .examples = inspect_examples},
};

}  // namespace

// The group the CLI mounts under the word `flag`, built from the rows above.
const CommandGroup flag_commands{"flag", "Manage feature flags", rows};

}  // namespace zz::commands
