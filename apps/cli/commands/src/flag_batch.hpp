#pragma once
// Batch evaluation: many requests from JSON Lines, read whole before the
// state is locked, then evaluated in one run as single `flag evaluate` runs
// would, one after another.

#include <expected>
#include <string>
#include <string_view>

#include "support/cli_error.hpp"
#include "commands/flag_request.hpp"
#include "labs/registry.hpp"

namespace zz::commands {

// The whole input of `--contexts`: the file at `source`, or standard input for
// "-". A read failure is "--contexts {source}: {os error text}".
[[nodiscard]] std::expected<std::string, support::CliError> read_batch_input(const std::string& source);

// Reads each line of `input` as a request (parse_request_line against
// `defaults`; lines are counted from 1, blank ones skipped, a final line break
// is optional), evaluates it against `registry` as LabsRegistry::evaluate
// does, recording included, and prints one output line per request line:
// {"line":n,"reason":<stored form>,"result":"<one-line value>","subject":"<id>"}
// or {"error":"<text>","line":n} for a refused line or an unknown flag. The
// output goes out in pieces as it grows; a failed write ends the batch with
// the output error.
[[nodiscard]] std::expected<void, support::CliError> evaluate_batch(zz::labs::LabsRegistry& registry,
                                                           std::string_view input, const RequestDefaults& defaults,
                                                           zz::labs::Timestamp now);

}  // namespace zz::commands
