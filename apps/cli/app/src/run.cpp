#include "app/run.hpp"

#include <unistd.h>

#include <cstdio>

#include "options/arg_parsers.hpp"
#include "crypto/secret.hpp"
#include "locate/state_location.hpp"
#include "support/error_report.hpp"
#include "support/shown_address.hpp"

namespace zz::app {

using commands::AfterSaveStep;
using commands::CommandHandler;
using commands::RunContext;
using commands::StatelessHandler;
using commands::StatelessRunContext;
using locate::open_state_store;
using options::PrepareContext;
using options::PrepareStep;
using options::SecretOption;
using options::parse_timestamp;
using store::CliState;
using store::StateHold;
using store::StateUse;
using store::Stored;
using store::WhenMissing;
using support::CliError;
using support::flush_output;
using support::report_error;
using support::report_note;
using support::shown_address;
namespace {

int report(const CliError& error) { return report_error(error.text()); }

// The instant --now fixes, if it was given.
std::expected<std::optional<zz::contracts::Timestamp>, CliError> fixed_now(const GlobalOptions& options) {
  if (!options.now) return std::nullopt;
  auto fixed = parse_timestamp("--now", *options.now);
  if (!fixed) return std::unexpected(fixed.error());
  return *fixed;
}

}  // namespace

int run_command(GlobalOptions options, const CommandHandler& handler, const PrepareStep& prepare, StateUse use) {
  const auto fixed = fixed_now(options);
  if (!fixed) return report(fixed.error());
  const zz::contracts::Timestamp now = fixed->value_or(zz::contracts::Timestamp::now());
  // A passphrase file may be standard input: read before the state is locked.
  auto passphrase = options.passphrase.take();
  if (!passphrase) return report(passphrase.error());
  if (prepare) {
    if (auto prepared = prepare(PrepareContext{now, options.mode}); !prepared) return report(prepared.error());
  }

  // Someone may be watching standard error: a run that creates the stored
  // state says so there, naming it as it was given (a database address
  // without its password). The copy may hold a password's remains: wiped.
  const bool watched = ::isatty(STDERR_FILENO) == 1 && use == StateUse::LoadOrCreate;
  std::string given_state;
  const zz::crypto::WipedOnExit wipe_given_state{given_state};
  if (watched) given_state = shown_address(options.state_path);
  const auto store = open_state_store(std::move(options.state_path));
  if (!store) return report(store.error());
  const auto hold = (*store)->hold();
  if (!hold) return report(hold.error());
  StateHold& held = **hold;
  Stored before = Stored::State;
  if (watched) before = held.stored().value_or(Stored::State);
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

  RunContext context{*state, now, options.mode, std::move(*passphrase), (*store)->location()};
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
  // Told only to a person watching: a script's standard error stays as it was.
  if (before == Stored::Nothing) {
    report_note("created a new state file " + given_state + " with a new audit-signing key");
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
  // Such a command has no use for a passphrase: a file named for it stays unread.
  options.passphrase = SecretOption();
  StatelessRunContext context{std::move(options.state_path), *fixed, options.mode};
  auto done = handler(context);
  if (!done) return report(done.error());
  if (auto flushed = flush_output(); !flushed) return report(flushed.error());
  return 0;
}

}  // namespace zz::app
