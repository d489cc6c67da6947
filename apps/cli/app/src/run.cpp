#include "run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "arg_parsers.hpp"
#include "crypto/secret.hpp"
#include "error_report.hpp"
#include "heap_setup.hpp"
#include "path_resolve.hpp"
#include "state_file.hpp"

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

int run_command(GlobalOptions options, const CommandHandler& handler, const PrepareStep& prepare) {
  const auto fixed = fixed_now(options);
  if (!fixed) return report(fixed.error());
  const tandrel_contracts::Timestamp now = fixed->value_or(tandrel_contracts::Timestamp::now());
  // A passphrase file may be standard input: read before the state is locked.
  auto passphrase = options.passphrase.take();
  if (!passphrase) return report(passphrase.error());
  if (prepare) {
    if (auto prepared = prepare(PrepareContext{now, options.mode}); !prepared) return report(prepared.error());
  }

  const std::string state_path = resolve_links(options.state_path);
  const auto lock = StateLock::acquire(state_path);
  if (!lock) return report(lock.error());
  // Sized from the file; a file that cannot be examined leaves the defaults
  // and the load reports why.
  struct stat info{};
  const bool examined = ::stat(state_path.c_str(), &info) == 0;
  if (examined && S_ISREG(info.st_mode)) prepare_heap(static_cast<std::size_t>(info.st_size));
  // Under the lock, a missing file is what the load starts a fresh state for.
  const bool state_is_new = !examined && errno == ENOENT;
  // The file's text is read into `text`, and the save renders into the same
  // memory.
  std::string text;
  // It holds the signing seed until the save takes it over.
  const tandrel_crypto::WipedOnExit wipe_text{text};
  auto state = load_state(state_path, text);
  if (!state) return report(state.error());

  RunContext context{*state, now, options.mode, std::move(*passphrase), state_path};
  auto done = handler(context);
  // Nothing after the handler needs the passphrase.
  context.passphrase.reset();
  if (!done) return report(done.error());
  // Output the caller never received is a failed run: the state stays as it was.
  if (auto flushed = flush_output(); !flushed) return report(flushed.error());

  if (auto saved = save_state(*state, state_path, std::move(text)); !saved) return report(saved.error());
  // Told only to a person watching: a script's standard error stays as it was.
  if (state_is_new && ::isatty(STDERR_FILENO) == 1) {
    report_note("created a new state file " + options.state_path + " with a new audit-signing key");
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

}  // namespace zozidaruva
