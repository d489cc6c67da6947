#include "run.hpp"

#include <cstdio>

#include "arg_parsers.hpp"
#include "state_file.hpp"

namespace zozidaruva {
namespace {

int report(const CliError& error) {
  std::fflush(stdout);
  const std::string line = "error: " + error.text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

}  // namespace

int run_command(const GlobalOptions& options, const CommandHandler& handler) {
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

  RunContext context{*state, now, options.mode, options.passphrase};
  if (auto done = handler(context); !done) return report(done.error());
  std::fflush(stdout);

  if (auto saved = save_state(*state, state_path); !saved) return report(saved.error());
  return 0;
}

}  // namespace zozidaruva
