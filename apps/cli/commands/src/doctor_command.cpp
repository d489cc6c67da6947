/*
 * Implements `doctor`, a health report over the labs registry: enabled flags, consents inactive
 * now or inside the next hour, and, with `--stale`, stale flags, lapsed experiments and guard
 * flags. `find` computes every section once from the loaded state and the run's clock. The handler
 * then derives the exit status from `--fail-on` before rendering, so the status does not depend on
 * the output format. The same `Findings` feed either the text report or a single JSON object.
 */
#include "commands/doctor_command.hpp"

#include <string>
#include <vector>

#include "options/arg_parsers.hpp"
#include "consent_text.hpp"
#include "contracts/json.hpp"
#include "options/flag_consent_parsers.hpp"
#include "commands/flag_text.hpp"
#include "labs/flag_queries.hpp"
#include "labs/stale.hpp"
#include "support/output.hpp"
#include "record_output.hpp"
#include "support/text_layout.hpp"

namespace zz::commands {

using options::OptionSet;
using options::parse_keyword;
using store::CliState;
using store::StateUse;
using support::CliError;
using support::OutputMode;
using support::pad_right;
using support::print;
using support::shown;
using contracts::trim_white_space;
namespace {

namespace json = zz::contracts::json;

// How far ahead a consent counts as about to lapse.
constexpr std::int64_t look_ahead_seconds = 3600;

// The sections `--fail-on` can name.
struct FailOn {
  // Set when `--fail-on` names `lapsing`; the handler then fails if any consent is lapsing.
  bool lapsing = false;
  // Set when `--fail-on` names `stale`; stale flags or lapsed experiments then trigger the failing
  // status.
  bool stale = false;
};

// Comma-separated section names; any other piece fails with
// "--fail-on must be lapsing|stale, got {quoted piece}".
std::expected<FailOn, CliError> parse_fail_on(std::string_view text) {
  // Only used to map each piece onto one of the two booleans.
  enum class Section : std::uint8_t { Lapsing, Stale };
  FailOn fail_on;
  for (;;) {
    // With no comma, `find` returns `npos`, and `substr(0, npos)` takes the whole remaining text
    // as the last piece.
    const std::size_t comma = text.find(',');
    // Each piece is trimmed first, so "lapsing, stale" parses. An empty piece, such as one left by
    // a trailing comma, matches neither name and fails. A repeated name just sets the same field
    // again.
    const auto section = ZZ_TRY(parse_keyword<Section>({{"lapsing", Section::Lapsing}, {"stale", Section::Stale}},
                                                       "--fail-on must be lapsing|stale, got ",
                                                       trim_white_space(text.substr(0, comma))));
    (section == Section::Lapsing ? fail_on.lapsing : fail_on.stale) = true;
    // The last piece has been handled, so the accumulated sections are returned. Tracing
    // "stale,lapsing": the first pass sets `stale`, skips past the comma, and the second pass sets
    // `lapsing` and returns here.
    if (comma == std::string_view::npos) return fail_on;
    // Drops the handled piece and its comma, and the loop parses the next piece.
    text.remove_prefix(comma + 1);
  }
}

// Everything the report can show, computed once.
struct Findings {
  std::vector<zz::labs::EnabledFlag> enabled;
  // Consents that are inactive now or will be inactive at the horizon one hour ahead.
  std::vector<const zz::labs::ExperimentConsent*> lapsing;
  std::vector<zz::labs::StaleFlag> stale_flags;
  std::vector<const zz::labs::LabExperiment*> lapsed_experiments;
  std::vector<const zz::labs::FeatureFlag*> guards;
};

Findings find(const CliState& state, zz::contracts::Timestamp now) {
  Findings found;
  found.enabled = zz::labs::enumerate_enabled(state.registry, now);
  // Saturating addition keeps a `now` near the top of the timestamp range from overflowing. The
  // horizon then just caps at the limit.
  const zz::contracts::Timestamp horizon = now.saturating_add_seconds(look_ahead_seconds);
  for (const auto& [id, consent] : state.registry.consents) {
    // Only consents active both now and an hour from now are skipped. For example, a consent
    // expiring in 30 minutes is active now but not at the horizon, so it is listed. An already
    // expired one is inactive now, so it is listed too.
    if (consent.is_active(now) && consent.is_active(horizon)) continue;
    found.lapsing.push_back(&consent);
  }
  found.stale_flags = zz::labs::stale_flags(state.registry, now);
  found.lapsed_experiments = zz::labs::lapsed_experiments(state.registry, now);
  found.guards = zz::labs::guard_flags(state.registry);
  return found;
}

// With no capability, the result is an empty optional, which the JSON builders below write as
// null.
std::optional<std::string> capability_name(const std::optional<zz::labs::GuardedCapability>& capability) {
  if (!capability) return std::nullopt;
  return std::string(zz::labs::display_name(*capability));
}

// One object per enabled flag, in the order `enumerate_enabled` returned them. No flags gives an
// empty array.
json::Value enabled_json(const Findings& found, json::Allocator& alloc) {
  json::Value entries(rapidjson::kArrayType);
  for (const auto& entry : found.enabled) {
    entries.PushBack(json::ObjectBuilder(alloc)
                         .field("experiment_id", entry.experiment_id)
                         .field("flag_id", entry.flag_id)
                         .field("flag_key", entry.flag_key)
                         .nullable("guarded_capability", capability_name(entry.guarded_capability))
                         .field("reason", entry.reason)
                         .field("risk_level", std::string(zz::labs::display_name(entry.risk_level)))
                         .build(),
                     alloc);
  }
  return entries;
}

// Adds the `stale` and `guards` sections to `report`.
void add_stale_json(json::Value& report, const Findings& found, json::Allocator& alloc) {
  // Flag entries and experiment entries share this one array. The `kind` field tells them apart,
  // and each kind carries its own fields.
  json::Value stale(rapidjson::kArrayType);
  for (const auto& entry : found.stale_flags) {
    stale.PushBack(json::ObjectBuilder(alloc)
                       .field("cause", std::string(zz::labs::json_name(entry.cause)))
                       .field("experiment_id", entry.experiment_id)
                       .field("flag_id", entry.flag_id)
                       .field("flag_key", entry.flag_key)
                       .field("kind", std::string("flag"))
                       .build(),
                   alloc);
  }
  // Lapsed experiments always get `cause` "expired". `expires_at` is written through `nullable`,
  // so an absent expiry becomes null.
  for (const auto* experiment : found.lapsed_experiments) {
    stale.PushBack(json::ObjectBuilder(alloc)
                       .field("cause", std::string("expired"))
                       .field("experiment_id", experiment->experiment_id)
                       .nullable("expires_at", experiment->expires_at)
                       .field("kind", std::string("experiment"))
                       .field("name", experiment->name)
                       .build(),
                   alloc);
  }
  json::Value guards(rapidjson::kArrayType);
  for (const auto* flag : found.guards) {
    guards.PushBack(json::ObjectBuilder(alloc)
                        .field("experiment_id", flag->experiment_id)
                        .field("flag_id", flag->flag_id)
                        .field("flag_key", flag->flag_key)
                        .nullable("guarded_capability", capability_name(flag->guarded_capability))
                        .build(),
                    alloc);
  }
  // rapidjson's `AddMember` moves the arrays into `report`, leaving the locals null. Nothing reads
  // them after this.
  report.AddMember("stale", stale, alloc);
  report.AddMember("guards", guards, alloc);
}

std::string text_report(const Findings& found, zz::contracts::Timestamp now) {
  // The header carries the evaluation time, so every "active" judgement below is relative to it.
  std::string out = "Vellari doctor \u2014 as of " + now.to_rfc3339() + "\n\n";
  if (found.enabled.empty()) {
    out += "no flag is currently enabled.\n";
  } else {
    out += "enabled flags:\n";
    for (const auto& entry : found.enabled) {
      // Flag keys are padded to 24 columns so the risk level and guard columns line up.
      out += "  " + entry.flag_id.to_string() + "  " + pad_right(shown(entry.flag_key), 24) + "  " +
             std::string(zz::labs::display_name(entry.risk_level)) + "  guard=" +
             guard_text(entry.guarded_capability) + "  \u2014 " + shown(entry.reason) + "\n";
    }
  }
  out += "\nconsents expiring within the next hour or already inactive:\n";
  for (const auto* consent : found.lapsing) {
    out += "  " + consent->consent_id.to_string() + "  scope=" + scope_debug(consent->scope) +
           "  active_now=" + (consent->is_active(now) ? "true" : "false") +
           "  expires=" + consent->expires_at.to_rfc3339() + "\n";
  }
  // The "none." line is appended after the loop only when it added nothing, so the section heading
  // always appears.
  if (found.lapsing.empty()) out += "  none.\n";
  return out;
}

std::string stale_text(const Findings& found) {
  // This text is only appended after `text_report` when `--stale` is set, so it opens with a blank
  // line.
  std::string out = "\nstale flags (active, serving their default to everyone) and experiments past their expiry:\n";
  for (const auto& entry : found.stale_flags) {
    out += "  " + entry.flag_id.to_string() + "  " + pad_right(shown(entry.flag_key), 24) + "  experiment " +
           entry.experiment_id.to_string() + " " + std::string(zz::labs::json_name(entry.cause)) + "\n";
  }
  for (const auto* experiment : found.lapsed_experiments) {
    out += "  " + experiment->experiment_id.to_string() + "  " + pad_right(shown(experiment->name), 24) +
           "  experiment still active, expired at " + experiment->expires_at->to_rfc3339() + "\n";
  }
  // A single "none." covers both stale flags and lapsed experiments, since they share one heading.
  if (found.stale_flags.empty() && found.lapsed_experiments.empty()) out += "  none.\n";
  out += "\nguard flags (permanently on; candidates for removing the code path):\n";
  for (const auto* flag : found.guards) {
    out += "  " + flag->flag_id.to_string() + "  " + pad_right(shown(flag->flag_key), 24) +
           "  guard=" + guard_text(flag->guarded_capability) + "\n";
  }
  // Guard flags get their own section and their own "none." when empty.
  if (found.guards.empty()) out += "  none.\n";
  return out;
}

CommandHandler declare_doctor(OptionSet& options) {
  auto stale = options.flag({"--stale",
                             "Also list stale flags and experiments, and guard flags (candidates for removing the "
                             "code path)"});
  auto fail_on = options.optional(
      {"--fail-on", "lapsing,stale \u2014 exit with status 3 when one of the named sections is not empty", "SECTIONS"},
      parse_fail_on);
  auto output = declare_record_output(options);
  return [=](RunContext& ctx) -> CommandResult {
    // Without `--fail-on`, both sections stay false and the status is never changed.
    const auto failing = ZZ_TRY(fail_on.parse()).value_or(FailOn{});
    const auto format = ZZ_TRY(output.parse());
    const Findings found = find(ctx.state, ctx.now);
    const bool has_stale = !found.stale_flags.empty() || !found.lapsed_experiments.empty();
    // The status is set before any output is rendered, so the failing exit applies in JSON and
    // text modes alike. The option help gives it as exit status 3.
    if ((failing.lapsing && !found.lapsing.empty()) || (failing.stale && has_stale)) ctx.status = RunStatus::Findings;

    // JSON is chosen by either `--output json` or the global JSON output mode.
    if (format == RecordFormat::Json || ctx.mode == OutputMode::Json) {
      json::Document doc;
      auto& alloc = doc.GetAllocator();
      json::Value report = json::ObjectBuilder(alloc).raw("enabled", enabled_json(found, alloc)).build();
      // The `lapsing` array is only added when `--output json` was given. Global JSON mode alone
      // emits just `enabled`, plus the `--stale` sections.
      if (format == RecordFormat::Json) {
        json::Value lapsing(rapidjson::kArrayType);
        for (const auto* consent : found.lapsing) {
          // Each consent's own JSON form is extended with an `active_now` member computed at the
          // run's clock.
          lapsing.PushBack(with_member(*consent, "active_now", consent->is_active(ctx.now), alloc), alloc);
        }
        report.AddMember("lapsing", lapsing, alloc);
      }
      // The `stale` and `guards` members exist only with `--stale`, matching the text report.
      if (stale.is_on()) add_stale_json(report, found, alloc);
      return print_json_line(report);
    }
    // The text report always has the enabled and lapsing sections. The stale and guard sections
    // follow only with `--stale`.
    std::string out = text_report(found, ctx.now);
    if (stale.is_on()) out += stale_text(found);
    return print(out);
  };
}

constexpr std::string_view doctor_examples[] = {
    "zozidaruva doctor",
    "zozidaruva doctor --stale --fail-on lapsing,stale",
};

}  // namespace

// The positional fields give the name, help, no subcommand rows, the handler declarer, no
// stateless declarer, and `StateUse::LoadOrCreate`, so the report runs even against fresh state.
const CommandGroup doctor_command{
    "doctor",
    "Show every flag currently enabled, for whom (its scope), and why \u2014 plus consents that are expired or about "
    "to expire",
    {},
    declare_doctor,
    nullptr,
    StateUse::LoadOrCreate,
    doctor_examples};

}  // namespace zz::commands
