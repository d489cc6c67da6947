#include "flag_commands.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arg_parsers.hpp"
#include "flag_batch.hpp"
#include "flag_consent_parsers.hpp"
#include "flag_explain.hpp"
#include "flag_request.hpp"
#include "flag_text.hpp"
#include "labs/evaluation.hpp"
#include "labs/flag_ops.hpp"
#include "labs/ids.hpp"
#include "lifecycle_command.hpp"
#include "record_output.hpp"
#include "report_change.hpp"
#include "text_layout.hpp"

namespace zozidaruva {
namespace {

namespace json = tandrel_contracts::json;
using tandrel_contracts::IdentityId;
using tandrel_contracts::Pseudonym;
using tandrel_contracts::TenantId;
using tandrel_contracts::WorkspaceId;
using vellari_engine::ExperimentId;
using vellari_engine::FlagId;
using vellari_engine::FlagValue;
using vellari_engine::GuardedCapability;

CommandHandler declare_create(OptionSet& options) {
  auto experiment = options.required({"--experiment"}, id_parser<ExperimentId>("experiment"));
  auto tenant = options.required({"--tenant"}, id_parser<TenantId>("tenant"));
  auto workspace = options.required({"--workspace"}, id_parser<WorkspaceId>("workspace"));
  auto key = options.required({"--key"}, slug_parser("--key"));
  auto description = options.required({"--description"}, free_text());
  auto risk = options.defaulted({"--risk", "standard | security-relevant"}, "standard", parse_risk);
  auto kind = options.defaulted({"--kind", "boolean | percentage | variant"}, "boolean", parse_flag_kind);
  auto variants =
      options.optional({"--variants", "Comma-separated, only for `--kind variant`"}, parse_variant_list);
  auto default_value = options.required(
      {"--default", "`bool:true` | `bool:false` | `pct:0`..`pct:100` | `variant:<name>`"}, parse_flag_value);
  auto guard = options.optional(
      {"--guard",
       "encryption | authentication | audit-chain — marks this flag as guarding a shipped security guarantee. "
       "Requires `--risk security-relevant` and `--default bool:true`; any other combination is refused at "
       "construction"},
      parse_guarded_capability);
  auto actor = options.required({"--actor"}, id_parser<IdentityId>("actor"));
  return [=](RunContext& ctx) -> CommandResult {
    const auto experiment_id = ZZ_TRY(experiment.parse());
    const auto tenant_id = ZZ_TRY(tenant.parse());
    const auto workspace_id = ZZ_TRY(workspace.parse());
    const auto actor_id = ZZ_TRY(actor.parse());
    const auto risk_level = ZZ_TRY(risk.parse());
    const auto flag_kind = ZZ_TRY(kind.parse());
    auto variant_names = ZZ_TRY(variants.parse()).value_or(std::vector<std::string>{});
    auto value = ZZ_TRY(default_value.parse());
    const auto capability = ZZ_TRY(guard.parse());
    const auto flag_key = ZZ_TRY(key.parse());
    auto text = ZZ_TRY(description.parse());

    auto [flag, event] = ZZ_TRY(as_cli(vellari_engine::create_flag(
        ctx.state.registry, experiment_id, tenant_id, workspace_id, flag_key.as_str(), std::move(text), risk_level,
        capability, flag_kind, std::move(variant_names), std::move(value), actor_id, ctx.now)));
    JsonResult result;
    result.field("flag_id", flag.flag_id);
    return report_change(ctx, std::move(event),
                         shown("created flag " + flag.flag_id.to_string() + " (" +
                               std::string(vellari_engine::display_name(flag.risk_level)) +
                               ", guard=" + guard_text(flag.guarded_capability) +
                               ", default=" + one_line(flag.default_value) + ")"),
                         result);
  };
}

CommandHandler declare_add_rule(OptionSet& options) {
  auto flag = options.required({"--flag"}, id_parser<FlagId>("flag"));
  auto name = options.required({"--name"}, slug_parser("--name"));
  auto criteria = options.required({"--criteria"}, parse_criteria);
  auto outcome = options.required({"--outcome"}, parse_flag_value);
  auto actor = options.required({"--actor"}, id_parser<IdentityId>("actor"));
  return [=](RunContext& ctx) -> CommandResult {
    const auto id = ZZ_TRY(flag.parse());
    const auto by = ZZ_TRY(actor.parse());
    const auto rule_name = ZZ_TRY(name.parse());
    auto criterion = ZZ_TRY(criteria.parse());
    auto value = ZZ_TRY(outcome.parse());
    vellari_engine::EligibilityRule rule{rule_name.as_str(), std::move(criterion), std::move(value)};
    auto event = ZZ_TRY(as_cli(vellari_engine::add_flag_rule(ctx.state.registry, id, std::move(rule), by, ctx.now)));
    return report_change(ctx, std::move(event), "added rule to flag " + id.to_string(), empty_object());
  };
}

// The registry operation of one lifecycle step or kill-switch move.
using FlagOperation = LifecycleOperation<FlagId>;

CommandHandler declare_transition(OptionSet& options, FlagOperation operation, std::string_view verb) {
  return declare_lifecycle_step(options, "--flag", "flag", operation, verb);
}

CommandHandler declare_enable(OptionSet& o) { return declare_transition(o, vellari_engine::enable_flag, "enabled"); }
CommandHandler declare_disable(OptionSet& o) { return declare_transition(o, vellari_engine::disable_flag, "disabled"); }
CommandHandler declare_retire(OptionSet& o) { return declare_transition(o, vellari_engine::retire_flag, "retired"); }

CommandHandler declare_kill_switch(OptionSet& options) {
  auto state = options.positional({"ON_OFF", "on | off", "ON_OFF"}, free_text());
  auto flag = options.required({"--flag"}, id_parser<FlagId>("flag"));
  auto actor = options.required({"--actor"}, id_parser<IdentityId>("actor"));
  return [=](RunContext& ctx) -> CommandResult {
    const auto id = ZZ_TRY(flag.parse());
    const auto by = ZZ_TRY(actor.parse());
    const auto word = ZZ_TRY(state.parse());
    const auto move = ZZ_TRY(parse_kill_switch_state(word));
    const FlagOperation operation =
        move == KillSwitchState::Engage ? vellari_engine::trigger_kill_switch : vellari_engine::clear_kill_switch;
    auto event = ZZ_TRY(as_cli(operation(ctx.state.registry, id, by, ctx.now)));
    return report_change(ctx, std::move(event), "kill-switch " + word + " for flag " + id.to_string(),
                         empty_object());
  };
}

CommandHandler declare_evaluate(OptionSet& options) {
  const RequestOptions request = declare_request_options(options, RequestUse::Evaluate);
  auto explain = options.flag({"--explain", "Also print the reason of the served value"});
  auto contexts = options.optional(
      {"--contexts", "Evaluate every context of this JSON Lines file (`-` for standard input), one per line, in one run"},
      free_text());
  // The options and the whole input of --contexts, taken before the lock.
  struct Batch {
    RequestDefaults defaults;
    std::string input;
  };
  auto batch = std::make_shared<std::optional<Batch>>();
  options.before_state([=](const PrepareContext&) -> CommandResult {
    const auto source = ZZ_TRY(contexts.parse());
    if (!source) return {};
    auto defaults = ZZ_TRY(parse_request_options(request));
    *batch = Batch{std::move(defaults), ZZ_TRY(read_batch_input(*source))};
    return {};
  });
  return [=](RunContext& ctx) -> CommandResult {
    if (*batch) return evaluate_batch(ctx.state.registry, (*batch)->input, (*batch)->defaults, ctx.now);
    const FlagRequest one = single_request(ZZ_TRY(parse_request_options(request)));
    const auto value = ZZ_TRY(as_cli(ctx.state.registry.evaluate(one.flag, one.context, ctx.now)));
    const std::string served = one_line(value);
    const std::string who = one.context.subject.to_string();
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
    return emit(ctx.mode, text, result.build());
  };
}

CommandHandler declare_explain(OptionSet& options) {
  const RequestOptions request = declare_request_options(options, RequestUse::Explain);
  return [=](RunContext& ctx) -> CommandResult {
    const FlagRequest one = single_request(ZZ_TRY(parse_request_options(request)));
    return print(ZZ_TRY(as_cli(explain_flag(ctx.state.registry, one.flag, one.context, ctx.now, ctx.mode))));
  };
}

CommandHandler declare_list(OptionSet& options) {
  auto experiment = options.optional({"--experiment", "Only the flags of this experiment"},
                                     id_parser<ExperimentId>("experiment"));
  auto status = options.optional({"--status", "Only flags in this status: draft | active | disabled | retired"},
                                 parse_flag_status);
  auto key = options.optional({"--key", "Only flags with this key"}, slug_parser("--key"));
  auto output = declare_record_output(options);
  return [=](RunContext& ctx) -> CommandResult {
    const auto wanted_experiment = ZZ_TRY(experiment.parse());
    const auto wanted_status = ZZ_TRY(status.parse());
    const auto wanted_key = ZZ_TRY(key.parse());
    const auto format = ZZ_TRY(output.parse());
    json::Document doc;
    json::Value records(rapidjson::kArrayType);
    std::string out;
    for (const auto& [id, flag] : ctx.state.registry.flags) {
      if (wanted_experiment && flag.experiment_id != *wanted_experiment) continue;
      if (wanted_status && flag.status != *wanted_status) continue;
      if (wanted_key && flag.flag_key != wanted_key->as_str()) continue;
      if (format == RecordFormat::Json) {
        records.PushBack(json::write(flag, doc.GetAllocator()), doc.GetAllocator());
        continue;
      }
      out += id.to_string();
      out += "  ";
      out += pad_right(shown(flag.flag_key), 24);
      out += "  ";
      out += vellari_engine::display_name(flag.risk_level);
      out += "  ";
      out += vellari_engine::display_name(flag.status);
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

CommandHandler declare_inspect(OptionSet& options) {
  auto flag = options.required({"--flag"}, id_parser<FlagId>("flag"));
  auto output = declare_record_output(options);
  return [=](RunContext& ctx) -> CommandResult {
    const auto id = ZZ_TRY(flag.parse());
    const auto format = ZZ_TRY(output.parse());
    const auto* found = ctx.state.registry.flag(id);
    if (found == nullptr) return std::unexpected(CliError::not_found());
    if (format == RecordFormat::Json) {
      json::Document doc;
      return print_json_line(json::write(*found, doc.GetAllocator()));
    }
    return print(vellari_engine::dump(*found).render() + "\n");
  };
}

constexpr CommandRow rows[] = {
    {"create", "Register a new flag under an experiment", declare_create},
    {"add-rule",
     "Add a targeting rule. `--criteria` is one of: `tenant:<uuid>[,...]` `workspace:<uuid>[,...]` "
     "`environment:<tier>` `region:<slug>` `role:<role>` `allow:<uuid>[,...]` `deny:<uuid>[,...]` "
     "`percentage:<0-100>`",
     declare_add_rule},
    {"enable", "", declare_enable},
    {"disable", "", declare_disable},
    {"retire", "", declare_retire},
    {"kill-switch", "", declare_kill_switch},
    {"evaluate", "Evaluate a flag for one subject", declare_evaluate},
    {"explain", "Show each step of a flag's evaluation for one subject, and why it serves its value; changes nothing",
     declare_explain},
    {"list", "", declare_list},
    {"inspect", "", declare_inspect},
};

}  // namespace

const CommandGroup flag_commands{"flag", "Manage feature flags", rows};

}  // namespace zozidaruva
