/*
 * Declares the consent command group: grant, revoke and list. Grant runs in two phases that share
 * one heap slot. Its before_state step parses every option and settles the ruleset from the policy
 * service, a signed file checked against a trust store, or the compiled-in default, all before the
 * state is locked. The handler then resolves the scope's experiment in the locked registry,
 * evaluates the ruleset and records the consent with the decision's provenance. Revoke and list
 * work on the registry alone, and list prints text or JSON records.
 */
#include "commands/consent_commands.hpp"
#include "consent_text.hpp"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "options/arg_parsers.hpp"
#include "options/common_options.hpp"
#include "contracts/quote.hpp"
#include "support/file_read.hpp"
#include "options/flag_consent_parsers.hpp"
#include "labs/consent_ops.hpp"
#include "labs/consent_policy.hpp"
#include "labs/signed_ruleset.hpp"
#include "net/policy_service.hpp"
#include "record_output.hpp"
#include "report_change.hpp"
#include "trust/trust_store.hpp"

namespace zz::commands {

using net::PolicyServiceSettings;
using net::fetch_verified_bundle;
using net::shown_service_url;
using options::KeyValueMap;
using options::OptionSet;
using options::PrepareContext;
using options::actor_types_help;
using options::file_option;
using options::free_text;
using options::id_parser;
using options::instant_option;
using options::key_values_parser;
using options::parse_actor_type;
using options::parse_consent_scope;
using options::record_option;
using options::role_option;
using options::timestamp_parser;
using support::CliError;
using support::JsonResult;
using support::OutputMode;
using support::as_cli;
using support::print;
using support::read_input_file;
using support::shown;
using trust::TrustStore;
namespace {

namespace json = zz::contracts::json;
using zz::contracts::IdentityId;
using zz::policy::PolicyRuleset;
using zz::labs::ConsentId;
using zz::labs::ConsentScope;

// Spelled as the JSON literals so text output reads like the JSON fields.
std::string yes_no(bool value) { return value ? "true" : "false"; }

// The ruleset that decides a grant, and where it came from.
struct RulesetSource {
  // Already verified when stored here; the handler only evaluates it.
  PolicyRuleset ruleset;
  // Shown in the --explain output: the file path, the service description or "compiled-in
  // default".
  std::string label;
};

// A grant's inputs, settled before the state is locked.
struct GrantInput {
  // Parsed values only; nothing here has been checked against the registry yet, since that happens
  // under the lock.
  ConsentScope scope;
  IdentityId principal;
  zz::policy::PolicyActorType actor_type;
  zz::contracts::Timestamp expires_at;
  KeyValueMap facts;
  KeyValueMap context;
  std::string reason;
  RulesetSource source;
};

std::expected<std::string, CliError> read_ruleset_file(const std::string& path) {
  // Prefixes the read error with "--ruleset " so the user sees which option's file failed.
  return as_cli(read_input_file(path), "--ruleset ");
}

std::expected<RulesetSource, CliError> ruleset_from_file(const std::string& ruleset_path,
                                                         const std::string& trust_store_path,
                                                         zz::contracts::Timestamp now) {
  // The order is document, then trust store, then keys, then signature check at now, so a missing
  // ruleset file is reported before any trust store problem.
  const std::string document = ZZ_TRY(read_ruleset_file(ruleset_path));
  const TrustStore store = ZZ_TRY(as_cli(TrustStore::load(trust_store_path)));
  // An empty store would leave no key able to verify anything, so it is refused with advice on
  // adding a key instead of a bare verification failure.
  if (store.entries().empty()) {
    return std::unexpected(CliError::message(
        trust_store_path + " trusts no keys \u2014 add one with `zozidaruva policy trust-key --add <hex>` before "
                           "loading a ruleset"));
  }
  const auto keys = ZZ_TRY(as_cli(store.verifying_keys()));
  PolicyRuleset ruleset = ZZ_TRY(as_cli(zz::labs::ruleset_from_signed_json(document, keys, now)));
  return RulesetSource{std::move(ruleset), ruleset_path};
}

std::expected<RulesetSource, CliError> ruleset_from_service(PolicyServiceSettings settings,
                                                            zz::contracts::Timestamp now) {
  auto verified = ZZ_TRY(as_cli(fetch_verified_bundle(settings, now)));
  // For example, with two fetched keys the label ends "(verified locally against 2 fetched trust
  // key(s))".
  std::string label = "zorvane-service " + shown_service_url(settings.service_url) + " scope=" + settings.scope +
                      " (verified locally against " + std::to_string(verified.trust_key_count) +
                      " fetched trust key(s))";
  // The label holds the service URL as shown_service_url renders it and never the token.
  return RulesetSource{verified.bundle.ruleset(), std::move(label)};
}

// The experiment a scope names, directly or through its flag; nullptr when
// the flag or the experiment is not registered.
const zz::labs::LabExperiment* resolve_experiment(const zz::labs::LabsRegistry& registry,
                                                        const ConsentScope& scope) {
  // A flag scope resolves in two steps, flag then its experiment, and either miss gives nullptr; a
  // scope with no flag id is taken to hold an experiment id.
  if (const auto* flag_id = scope.flag_id()) {
    const auto* flag = registry.flag(*flag_id);
    return flag == nullptr ? nullptr : registry.experiment(flag->experiment_id);
  }
  return registry.experiment(*scope.experiment_id());
}

// Matched rules r1 and r2 give "r1, r2"; with none the text says so instead of being empty.
std::string matched_rule_ids(const zz::policy::PolicyDecision& decision) {
  std::string joined;
  for (const auto& rule : decision.matched_rules) {
    if (!joined.empty()) joined += ", ";
    joined += rule.rule_id;
  }
  return joined.empty() ? "none (no rule matched)" : joined;
}

// Declares the grant options and returns the handler; the before_state step must have run and
// succeeded first, since only it fills the shared slot the handler reads.
CommandHandler declare_grant(OptionSet& options) {
  auto scope = options.required({"--scope", "`experiment:<uuid>` or `flag:<uuid>`"}, parse_consent_scope);
  auto granted_by = options.required(record_option("--granted-by", "Identity UUID of whoever grants the consent"),
                                     id_parser<IdentityId>("granted-by"));
  auto role = options.required(role_option(actor_types_help), parse_actor_type);
  auto ruleset = options.optional(
      file_option("--ruleset",
                  "Path to a signed policy ruleset (`tandrel_policy::SignedPolicyRuleset`, produced by `policy "
                  "sign`). Verified against `--trust-store` before it can decide anything \u2014 an unsigned "
                  "document, or one signed by an untrusted key, is refused. Omitted = Vellari' compiled-in default "
                  "ruleset"),
      free_text());
  auto trust_store = options.optional(
      file_option("--trust-store",
                  "The trust store `--ruleset`'s signature is checked against. Required whenever `--ruleset` is "
                  "given"),
      free_text());
  // Reads VELLARI_POLICY_SERVICE_URL when the option is absent, so a set environment variable
  // alone sends the run to the service and the ruleset file is skipped.
  auto service_url = options.optional(
      {.name = "--policy-service-url",
       .help = "Fetch trust keys + ruleset from a running Zorvane service instead of `--ruleset`/`--trust-store` "
               "\u2014 e.g. http://127.0.0.1:7400. Takes priority over `--ruleset` when given. The bundle is still "
               "verified LOCALLY against the fetched trust keys (`zorvane_bundle::verify_bundle`) before it is "
               "trusted for anything \u2014 see `policy_service`. Requires `--policy-service-scope` and "
               "`--policy-service-token`",
       .value_name = "URL",
       .env = "VELLARI_POLICY_SERVICE_URL"},
      free_text());
  auto service_scope = options.optional(
      {.name = "--policy-service-scope",
       .help = "The scope this deployment's ruleset is assigned under on the Zorvane service (`GET "
               "/v1/scopes/:scope/ruleset`)",
       .value_name = "SCOPE",
       .env = "VELLARI_POLICY_SERVICE_SCOPE"},
      free_text());
  // The token comes from the option, its environment variable or a file; per its help, the file
  // wins over the environment variable.
  auto service_token = options.secret(
      {.name = policy_service_token_option,
       .help = "A capability bearer token minted out of band for this deployment (never minted by this CLI) \u2014 a "
               "`service:<name>`-subject token scoped to read Zorvane's trust keys and assigned ruleset, nothing "
               "more. Never logged",
       .env = "VELLARI_POLICY_SERVICE_TOKEN"},
      {.name = "--policy-service-token-file",
       .help = "File holding the policy service token (`-` reads standard input; one trailing line break is "
               "dropped), instead of `--policy-service-token`; it wins over VELLARI_POLICY_SERVICE_TOKEN",
       .value_name = "FILE"});
  // Each --fact is parsed into one key-value map; the help lists derived keys as refused, so the
  // map cannot override them.
  auto facts = options.repeatable(
      {.name = "--fact",
       .help = "Repeatable `key=value` fact the ruleset may match on. The default ruleset requires `change_ticket`. "
               "Keys the engine derives itself (`experiment_risk`, `consent_scope`, `consent_window_seconds`) are "
               "refused here",
       .value_name = "KEY=VALUE"},
      key_values_parser("--fact"));
  auto context = options.repeatable(
      {.name = "--context",
       .help = "Repeatable `key=value` environmental context the ruleset may match on",
       .value_name = "KEY=VALUE"},
      key_values_parser("--context"));
  auto explain = options.flag(
      {"--explain",
       "Print the evaluated policy decision (ruleset, matched rule, explanation) before applying it \u2014 including "
       "when the grant is then refused"});
  auto reason = options.required({"--reason", "Why the consent is granted, in free text (recorded with it)", "TEXT"},
                                 free_text());
  auto expires = options.required(instant_option("--expires", "When the consent lapses, an RFC 3339 instant"),
                                  timestamp_parser("--expires"));

  // Everything up to the decision's inputs, the ruleset included, is settled
  // before the state is locked: fetching from the service or reading the
  // ruleset and trust store files never holds up other runs on the state.
  auto prepared = std::make_shared<std::optional<GrantInput>>();
  // Runs before the state is locked. The slot is a shared pointer copied into both lambdas, so
  // this step and the later handler see the same GrantInput.
  options.before_state([=](const PrepareContext& ctx) -> CommandResult {
    // Parsing in this order decides which error is reported first when several options are bad.
    const ConsentScope consent_scope = ZZ_TRY(scope.parse());
    const IdentityId principal = ZZ_TRY(granted_by.parse());
    const auto actor_type = ZZ_TRY(role.parse());
    const auto expires_at = ZZ_TRY(expires.parse());
    KeyValueMap fact_map = ZZ_TRY(facts.parse());
    KeyValueMap context_map = ZZ_TRY(context.parse());
    std::string reason_text = ZZ_TRY(reason.parse());

    // The service wins over a ruleset file, which is then never opened.
    std::optional<RulesetSource> source;
    // A URL makes the service the source even when --ruleset is also given; scope and token are
    // then checked, and the ruleset and trust store options are never parsed.
    if (const auto url = ZZ_TRY(service_url.parse())) {
      const auto service_scope_text = ZZ_TRY(service_scope.parse());
      if (!service_scope_text) {
        return std::unexpected(CliError::message("--policy-service-url requires --policy-service-scope"));
      }
      // Wiped when this step returns, however it ends. An empty token counts
      // as none, as an empty environment variable does.
      const auto token = ZZ_TRY(service_token.take());
      // "--policy-service-token=" or an empty variable is refused the same as an absent token.
      if (!token || token->view().empty()) {
        return std::unexpected(CliError::message("--policy-service-url requires --policy-service-token"));
      }
      // The settings hold a view of the token, which stays alive only for this call;
      // ruleset_from_service builds its label without it.
      source = ZZ_TRY(ruleset_from_service(
          PolicyServiceSettings{.service_url = *url, .scope = *service_scope_text, .token = token->view()}, ctx.now));
    } else if (const auto ruleset_path = ZZ_TRY(ruleset.parse())) {
      const auto trust_store_path = ZZ_TRY(trust_store.parse());
      // A ruleset file without a trust store is refused up front rather than falling back to the
      // default ruleset.
      if (!trust_store_path) {
        return std::unexpected(CliError::message(
            "--ruleset requires --trust-store \u2014 a signed ruleset is verified against explicitly trusted keys, "
            "never accepted on structure or a signature alone"));
      }
      source = ZZ_TRY(ruleset_from_file(*ruleset_path, *trust_store_path, ctx.now));
    } else {
      // Neither service nor file was given; even the compiled-in ruleset can fail to load, and
      // that error ends the step.
      source = RulesetSource{ZZ_TRY(as_cli(zz::labs::default_consent_ruleset())), "compiled-in default"};
    }
    // Only reached when every parse and the ruleset load succeeded, so a filled slot always holds
    // a complete input.
    prepared->emplace(GrantInput{.scope = consent_scope,
                                 .principal = principal,
                                 .actor_type = actor_type,
                                 .expires_at = expires_at,
                                 .facts = std::move(fact_map),
                                 .context = std::move(context_map),
                                 .reason = std::move(reason_text),
                                 .source = std::move(*source)});
    return {};
  });

  return [=](RunContext& ctx) -> CommandResult {
    // Reads the input settled before the lock; facts, context and reason are moved out below, so
    // the slot serves one run.
    GrantInput& input = prepared->value();
    const ConsentScope& consent_scope = input.scope;
    const IdentityId principal = input.principal;
    const auto actor_type = input.actor_type;
    const auto expires_at = input.expires_at;
    const RulesetSource* source = &input.source;

    // Resolved under the lock against the current registry, so an experiment or flag removed since
    // the prepare step gives not-found.
    const auto* experiment = resolve_experiment(ctx.state.registry, consent_scope);
    if (experiment == nullptr) return std::unexpected(CliError::not_found());

    // Tenant, workspace and risk level come from the registered experiment, not from the command
    // line, so the user cannot choose them.
    const zz::labs::ConsentGrantRequest request{
        .expires_at = expires_at,
        .experiment_id = experiment->experiment_id,
        .tenant_id = experiment->tenant_id,
        .workspace_id = experiment->workspace_id,
        .risk_level = experiment->risk_level,
        .granted_by = principal,
        .role = actor_type,
        .scope_kind = consent_scope.flag_id() != nullptr ? zz::labs::ConsentScopeKind::Flag
                                                         : zz::labs::ConsentScopeKind::Experiment,
        .facts = std::move(input.facts),
        .context = std::move(input.context),
    };
    // The ruleset is evaluated at the run's clock; the decision, allow or deny, comes back as a
    // value, and only an evaluation error ends the run here.
    const auto decision =
        ZZ_TRY(as_cli(zz::labs::decide_consent_grant(source->ruleset, request, ctx.now)));
    const std::string effect(zz::policy::display_name(decision.effect));

    // Printed before grant_consent runs, so a grant that is then refused still shows the decision;
    // in JSON mode nothing extra is printed, keeping output one JSON record.
    if (explain.is_on() && ctx.mode == OutputMode::Text) {
      ZZ_TRY(print("policy: " + effect + " (permits=" + yes_no(decision.permits()) + ") from ruleset " +
                    decision.ruleset_id.to_string() + " v" + std::to_string(decision.ruleset_version) + " [" +
                    shown(source->label) + "]\n" + "policy: matched rules: " + shown(matched_rule_ids(decision)) +
                    "\n" + "policy: " + shown(decision.explanation) + "\n"));
    }

    // grant_consent receives the decision, not the ruleset; its consent record keeps the decision
    // id, ruleset id and version, and the matched rule ids as provenance.
    auto [consent, event] = ZZ_TRY(as_cli(zz::labs::grant_consent(
        ctx.state.registry, consent_scope, principal, actor_type, decision, std::move(input.reason), ctx.now,
        expires_at)));

    JsonResult value;
    // The JSON result carries only the id and provenance, while the text line adds scope and
    // expiry.
    value.field("consent_id", consent.consent_id)
        .field("policy_decision", effect)
        .field("policy_decision_id", consent.policy_decision_id)
        .field("policy_matched_rule_ids", consent.policy_matched_rule_ids)
        .field("policy_ruleset_id", consent.policy_ruleset_id)
        .field("policy_ruleset_version", consent.policy_ruleset_version);
    const std::string text = "granted consent " + consent.consent_id.to_string() + " scope=" +
                             scope_debug(consent.scope) + " expires=" + consent.expires_at.to_rfc3339() +
                             " policy=" + effect + " via ruleset " + consent.policy_ruleset_id.to_string() + " v" +
                             std::to_string(consent.policy_ruleset_version) + " rule(s) " +
                             quoted_list(consent.policy_matched_rule_ids);
    // The event and the text or JSON result go through report_change together, so the change is
    // reported only once the grant has succeeded.
    return report_change(ctx, std::move(event), text, value);
  };
}

// Revoke needs no ruleset and so no prepare step; revoke_consent does the registry lookup and
// checks on the locked state.
CommandHandler declare_revoke(OptionSet& options) {
  auto consent = options.required(record_option("--consent", "The consent, by its UUID"), id_parser<ConsentId>("consent"));
  auto by = options.required(record_option("--by", "Identity UUID of whoever revokes it"), id_parser<IdentityId>("by"));
  auto role = options.required(role_option(actor_types_help), parse_actor_type);
  return [=](RunContext& ctx) -> CommandResult {
    const ConsentId id = ZZ_TRY(consent.parse());
    const IdentityId principal = ZZ_TRY(by.parse());
    const auto actor_type = ZZ_TRY(role.parse());
    auto event =
        ZZ_TRY(as_cli(zz::labs::revoke_consent(ctx.state.registry, id, principal, actor_type, ctx.now)));
    return report_change(ctx, std::move(event), "revoked consent " + id.to_string(), empty_object());
  };
}

// Lists consents straight from the registry; both filters combine, so with --experiment and
// --active only that experiment's consents active now are shown.
CommandHandler declare_list(OptionSet& options) {
  auto experiment = options.optional(record_option("--experiment", "Only the consents for this experiment"),
                                     id_parser<zz::labs::ExperimentId>("experiment"));
  auto active = options.flag({"--active", "Only the consents active now"});
  auto output = declare_record_output(options);
  return [=](RunContext& ctx) -> CommandResult {
    const auto wanted_experiment = ZZ_TRY(experiment.parse());
    const auto format = ZZ_TRY(output.parse());
    json::Document doc;
    json::Value records(rapidjson::kArrayType);
    std::string out;
    for (const auto& [id, consent] : ctx.state.registry.consents) {
      // Computed once at the run's clock and used for both the --active filter and the reported
      // field, so the two always agree.
      const bool active_now = consent.is_active(ctx.now);
      if (wanted_experiment && consent.experiment_id != *wanted_experiment) continue;
      if (active.is_on() && !active_now) continue;
      // In JSON mode each consent is collected with an added active_now member and printed as one
      // array line after the loop.
      if (format == RecordFormat::Json) {
        records.PushBack(with_member(consent, "active_now", active_now, doc.GetAllocator()), doc.GetAllocator());
        continue;
      }
      // Each text record takes two lines: the status line, then an indented provenance line.
      out += id.to_string() + "  scope=" + scope_debug(consent.scope) + "  active_now=" + yes_no(active_now) +
             "  expires=" + consent.expires_at.to_rfc3339() + "  revoked=" + yes_no(consent.revoked_at.has_value()) +
             "\n";
      out += "    policy provenance: ruleset " + consent.policy_ruleset_id.to_string() + " v" +
             std::to_string(consent.policy_ruleset_version) + ", matched " +
             quoted_list(consent.policy_matched_rule_ids) + "\n";
    }
    if (format == RecordFormat::Json) return print_json_line(records);
    // With no matching consent the text output is empty rather than a message.
    return print(out);
  };
}

// Shown under the command's help; a single example would get the singular heading.
constexpr std::string_view grant_examples[] = {
    "zozidaruva consent grant --scope \"experiment:$EXPERIMENT\" --granted-by \"$ADMIN\" --role administrator "
    "--reason \"pilot\" --expires 2030-01-31T00:00:00Z --fact change_ticket=CHG-1042",
    "zozidaruva consent grant --scope \"flag:$FLAG\" --granted-by \"$ADMIN\" --role administrator --reason "
    "\"pilot\" --expires 2030-01-31T00:00:00Z --fact change_ticket=CHG-1042 --ruleset signed.json --trust-store "
    "trust.json --explain",
};
constexpr std::string_view revoke_examples[] = {
    "zozidaruva consent revoke --consent \"$CONSENT\" --by \"$ADMIN\" --role administrator"};
constexpr std::string_view list_examples[] = {
    "zozidaruva consent list",
    "zozidaruva consent list --experiment \"$EXPERIMENT\" --active",
};

// Each row ties a word to its declare function and examples; all three set .declare, so each
// command runs against the state.
constexpr CommandRow rows[] = {
    {.name = "grant",
     .help = "Grant consent. The decision is produced by evaluating a policy ruleset with `tandrel_policy::evaluate` \u2014 "
     "there is no flag that asserts the outcome",
     .declare = declare_grant,
     .examples = grant_examples},
    {.name = "revoke", .help = "Revoke a consent before it lapses",
     .declare = declare_revoke,
     .examples = revoke_examples},
    {.name = "list", .help = "List the consents: scope, whether active now, expiry, revocation and the policy that decided",
     .declare = declare_list,
     .examples = list_examples},
};

}  // namespace

// The group's rows become subcommands of "consent"; it sets no declare of its own, so one
// subcommand word is expected after it.
const CommandGroup consent_commands{"consent", "Manage consent grants for security-relevant experiments", rows};

}  // namespace zz::commands
