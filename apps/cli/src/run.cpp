#include "run.hpp"

#include <cstdio>

#include "arg_parsers.hpp"
#include "contracts/quote.hpp"
#include "state_file.hpp"

namespace zozidaruva {
namespace {

// The single reporting point. Error texts may carry content read from the
// state file (a stored value the reader refused, say); control characters are
// escaped so the report stays one line and cannot drive the terminal. Texts
// without them print as they are.
int report(const CliError& error) {
  std::fflush(stdout);
  const std::string line = "error: " + tandrel_contracts::escaped_controls(error.text()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

}  // namespace

int run_command(GlobalOptions options, const CommandHandler& handler) {
  tandrel_contracts::Timestamp now = tandrel_contracts::Timestamp::now();
  if (options.now) {
    auto fixed = parse_timestamp("--now", *options.now);
    if (!fixed) return report(fixed.error());
    now = *fixed;
  }

  const std::string state_path = resolve_state_path(options.state_path);
  const auto lock = StateLock::acquire(state_path);
  if (!lock) return report(lock.error());
  auto state = load_state(state_path);
  if (!state) return report(state.error());

  RunContext context{*state, now, options.mode, std::move(options.passphrase)};
  auto done = handler(context);
  // Nothing after the handler needs the passphrase.
  context.passphrase.reset();
  if (!done) return report(done.error());
  // Output the caller never received is a failed run: the state stays as it was.
  if (auto flushed = flush_output(); !flushed) return report(flushed.error());

  if (auto saved = save_state(*state, state_path); !saved) return report(saved.error());
  return 0;
}

}  // namespace zozidaruva
