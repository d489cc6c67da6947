#include "run.hpp"

#include <cstdio>

#include "arg_parsers.hpp"
#include "error_report.hpp"
#include "state_stores.hpp"

namespace zozidaruva {
namespace {

int report(const CliError& error) { return report_error(error.text()); }

// The instant --now fixes, if it was given.
std::expected<std::optional<tandrel_contracts::Timestamp>, CliError> fixed_now(const GlobalOptions& options) {
  if (!options.now) return std::nullopt;
  auto fixed = parse_timestamp("--now", *options.now);
  if (!fixed) return std::unexpected(fixed.error());
  return *fixed;
}

}  // namespace

int run_command(GlobalOptions options, const CommandHandler& handler, const PrepareStep& prepare, StateUse use) {
  const auto fixed = fixed_now(options);
  if (!fixed) return report(fixed.error());
  const tandrel_contracts::Timestamp now = fixed->value_or(tandrel_contracts::Timestamp::now());
  if (prepare) {
    if (auto prepared = prepare(PrepareContext{now, options.mode}); !prepared) return report(prepared.error());
  }

  const auto store = open_state_store(std::move(options.state_path));
  if (!store) return report(store.error());
  const auto hold = (*store)->hold();
  if (!hold) return report(hold.error());
  StateHold& held = **hold;
  Stored stored = Stored::State;
  auto state = [&]() -> std::expected<CliState, CliError> {
    if (use != StateUse::Replace) {
      return held.load(use == StateUse::ReadExisting ? WhenMissing::Refuse : WhenMissing::StartFresh);
    }
    const auto found = held.stored();
    if (!found) return std::unexpected(found.error());
    stored = *found;
    return CliState::fresh();
  }();
  if (!state) return report(state.error());

  RunContext context{*state, now, options.mode, std::move(options.passphrase), (*store)->location()};
  context.stored = stored;
  auto done = handler(context);
  // Nothing after the handler needs the passphrase.
  context.passphrase.reset();
  if (!done) return report(done.error());
  // Output the caller never received is a failed run: the state stays as it was.
  if (auto flushed = flush_output(); !flushed) return report(flushed.error());

  if (use != StateUse::ReadExisting) {
    if (auto saved = held.save(*state); !saved) return report(saved.error());
  }
  for (const AfterSaveStep& step : context.after_save) {
    if (auto done_after = step(); !done_after) return report(done_after.error());
  }
  if (auto flushed = flush_output(); !flushed) return report(flushed.error());
  return static_cast<int>(context.status);
}

int run_stateless_command(GlobalOptions options, const StatelessHandler& handler) {
  const auto fixed = fixed_now(options);
  if (!fixed) return report(fixed.error());
  // Such a command has no use for a passphrase.
  options.passphrase.reset();
  StatelessRunContext context{std::move(options.state_path), *fixed, options.mode};
  auto done = handler(context);
  if (!done) return report(done.error());
  if (auto flushed = flush_output(); !flushed) return report(flushed.error());
  return 0;
}

}  // namespace zozidaruva
