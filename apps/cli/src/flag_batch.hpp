#pragma once
// Batch evaluation: many requests from JSON Lines, read and checked whole
// before the state is locked, then evaluated in one run as single
// `flag evaluate` runs would, one after another.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cli_error.hpp"
#include "flag_request.hpp"
#include "labs/registry.hpp"

namespace zozidaruva {

// One line of the input that holds a request: its number (counted from 1 over
// every line, blank ones included) and the request, or why the line was refused.
struct BatchLine {
  std::size_t line;
  std::expected<FlagRequest, std::string> request;
};

// Splits `input` into lines (a final line break is optional, blank lines are
// skipped) and reads each with parse_request_line against `defaults`.
[[nodiscard]] std::vector<BatchLine> parse_batch(std::string_view input, const RequestDefaults& defaults);

// The whole input of `--contexts`: the file at `source`, or standard input for
// "-". A read failure is "--contexts {source}: {os error text}".
[[nodiscard]] std::expected<std::string, CliError> read_batch_input(const std::string& source);

// Evaluates the lines in order against `registry` (each recorded as
// LabsRegistry::evaluate records it) and returns one output line per input
// line: {"line":n,"reason":<stored form>,"result":"<one-line value>","subject":"<id>"}
// or {"error":"<text>","line":n} for a refused line or an unknown flag.
[[nodiscard]] std::string evaluate_batch(vellari_engine::LabsRegistry& registry, const std::vector<BatchLine>& lines,
                                         vellari_engine::Timestamp now);

}  // namespace zozidaruva
