/*
 * Reports which flags are enabled at the run's time and which consents are inactive or lapse
 * within the hour. The handler asks the registry for enabled flags once and passes that list to
 * either the JSON report or the text report. Only the text form lists consents.
 */
#include "doctor_command.hpp"

#include <string>

#include "consent_commands.hpp"
#include "contracts/json.hpp"
#include "flag_text.hpp"
#include "labs/flag_queries.hpp"
#include "output.hpp"
#include "text_layout.hpp"

namespace zozidaruva {
namespace {

namespace json = tandrel_contracts::json;

// How far ahead a consent counts as about to lapse.
constexpr std::int64_t look_ahead_seconds = 3600;

std::string json_report(const std::vector<vellari_engine::EnabledFlag>& enabled) {
  json::Document doc;
  auto& alloc = doc.GetAllocator();
  json::Value entries(rapidjson::kArrayType);
  for (const auto& entry : enabled) {
    std::optional<std::string> capability;
    // An unguarded flag has no capability, so guarded_capability is written as null through
    // nullable.
    if (entry.guarded_capability) capability = std::string(vellari_engine::display_name(*entry.guarded_capability));
    entries.PushBack(json::ObjectBuilder(alloc)
                         .field("experiment_id", entry.experiment_id)
                         .field("flag_id", entry.flag_id)
                         .field("flag_key", entry.flag_key)
                         .nullable("guarded_capability", capability)
                         .field("reason", entry.reason)
                         .field("risk_level", std::string(vellari_engine::display_name(entry.risk_level)))
                         .build(),
                     alloc);
  }
  json::Value report = json::ObjectBuilder(alloc).raw("enabled", std::move(entries)).build();
  // A newline is appended so the JSON report ends its line like the text output.
  return json::write_compact_sorted(report) + "\n";
}

std::string text_report(const CliState& state, const std::vector<vellari_engine::EnabledFlag>& enabled,
                        tandrel_contracts::Timestamp now) {
  std::string out = "Vellari doctor \u2014 as of " + now.to_rfc3339() + "\n\n";
  if (enabled.empty()) {
    out += "no flag is currently enabled.\n";
  } else {
    out += "enabled flags:\n";
    for (const auto& entry : enabled) {
      // The flag key is padded to 24 columns, so the risk column lines up for keys up to that
      // length.
      out += "  " + entry.flag_id.to_string() + "  " + pad_right(shown(entry.flag_key), 24) + "  " +
             std::string(vellari_engine::display_name(entry.risk_level)) + "  guard=" +
             guard_text(entry.guarded_capability) + "  \u2014 " + shown(entry.reason) + "\n";
    }
  }
  out += "\nconsents expiring within the next hour or already inactive:\n";
  // The saturating add keeps a time near the maximum from overflowing. For now = 10:00, the
  // horizon is 11:00.
  const tandrel_contracts::Timestamp horizon = now.saturating_add_seconds(look_ahead_seconds);
  bool listed = false;
  for (const auto& [id, consent] : state.registry.consents) {
    const bool active_now = consent.is_active(now);
    // A consent is skipped only if it is active both now and at the horizon. With now = 10:00, one
    // active now but not at 11:00 is listed with active_now=true. One already inactive is listed
    // with active_now=false.
    if (active_now && consent.is_active(horizon)) continue;
    listed = true;
    out += "  " + id.to_string() + "  scope=" + scope_debug(consent.scope) +
           "  active_now=" + (active_now ? "true" : "false") + "  expires=" + consent.expires_at.to_rfc3339() + "\n";
  }
  // `listed` tells an empty consent section apart from a filled one, so the heading never stands
  // alone.
  if (!listed) out += "  none.\n";
  return out;
}

// The doctor takes no options, so the OptionSet goes unused. The handler reads only the state,
// mode and time from the context.
CommandHandler declare_doctor(OptionSet&) {
  return [](RunContext& ctx) -> CommandResult {
    const auto enabled = vellari_engine::enumerate_enabled(ctx.state.registry, ctx.now);
    if (ctx.mode == OutputMode::Json) return print(json_report(enabled));
    return print(text_report(ctx.state, enabled, ctx.now));
  };
}

}  // namespace

const CommandGroup doctor_command{
    "doctor",
    "Show every flag currently enabled, for whom (its scope), and why \u2014 plus consents that are expired or about "
    "to expire",
    {},
    declare_doctor};

}  // namespace zozidaruva
