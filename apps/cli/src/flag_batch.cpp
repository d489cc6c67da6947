/*
 * Parses a JSON Lines batch of flag requests, then evaluates them in order with one JSON object
 * per line of output. parse_batch numbers every line, blank ones included. It keeps refused lines
 * with their error text so they still get an output line. evaluate_batch writes that error, or
 * evaluates the request against the registry and takes the reason from the registry's newest
 * recorded evaluation.
 */
#include "flag_batch.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "file_read.hpp"
#include "flag_text.hpp"

namespace zozidaruva {
namespace {

namespace json = tandrel_contracts::json;

bool blank(std::string_view line) {
  // Only spaces, tabs and carriage returns count as blank, so a CRLF blank line is skipped too.
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The output lines are written by hand in ascending key order: a batch prints
// one per request, and building a document for each costs more than the
// evaluation.
void append_error(std::string& out, std::size_t line, std::string_view error) {
  // "error" comes before "line" to keep the member names in ascending order, as in the success
  // lines.
  out += "{\"error\":";
  json::append_json_string(out, error);
  out += ",\"line\":";
  out += std::to_string(line);
  out += "}\n";
}

// The stored form of each reason a batch serves, written through the codec
// once per reason (a batch serves few distinct ones, many times).
class ReasonForms {
 public:
  const std::string& of(const vellari_engine::EvaluationReason& reason) {
    auto found = forms_.find(reason);
    if (found != forms_.end()) return found->second;
    // A 512-byte stack buffer backs the allocator for the temporary document. Only the written
    // string is kept in the map.
    alignas(16) char buffer[512];
    json::Allocator scratch(buffer, sizeof buffer);
    return forms_.emplace(reason, json::write_compact_sorted(json::write(reason, scratch))).first->second;
  }

 private:
  struct Order {
    bool operator()(const vellari_engine::EvaluationReason& a, const vellari_engine::EvaluationReason& b) const {
      // Reasons are ordered by kind and then by rule. Two reasons equal on both share one stored
      // form.
      return a.kind != b.kind ? a.kind < b.kind : a.rule < b.rule;
    }
  };
  std::map<vellari_engine::EvaluationReason, std::string, Order> forms_;
};

}  // namespace

std::vector<BatchLine> parse_batch(std::string_view input, const RequestDefaults& defaults) {
  std::vector<BatchLine> lines;
  // One slot is reserved per line break plus one, so "a\nb" reserves 2. Skipped blank lines mean
  // this is an upper bound.
  lines.reserve(static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1);
  std::string scratch;
  std::size_t number = 0;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    ++number;
    if (blank(line)) continue;
    // The scratch string is shared across lines, so parse_request_line can reuse its buffer.
    lines.push_back(BatchLine{number, parse_request_line(line, defaults, scratch)});
  }
  return lines;
}

std::expected<std::string, CliError> read_batch_input(const std::string& source) {
  auto text = source == "-" ? read_whole_descriptor(STDIN_FILENO) : read_whole_file(source);
  if (!text) {
    // A read failure turns the error code into its strerror text, as in "--contexts in.jsonl: No
    // such file or directory".
    return std::unexpected(CliError::message("--contexts " + source + ": " + std::strerror(text.error().value())));
  }
  return std::move(*text);
}

std::string evaluate_batch(vellari_engine::LabsRegistry& registry, const std::vector<BatchLine>& lines,
                           vellari_engine::Timestamp now) {
  std::string out;
  // About 160 bytes per line are reserved up front, and the string still grows past that when
  // needed.
  out.reserve(lines.size() * 160);
  ReasonForms reasons;
  for (const BatchLine& line : lines) {
    if (!line.request) {
      append_error(out, line.line, line.request.error());
      continue;
    }
    const FlagRequest& request = *line.request;
    auto value = registry.evaluate(request.flag, request.context, now);
    if (!value) {
      append_error(out, line.line, value.error().text());
      continue;
    }
    out += "{\"line\":";
    out += std::to_string(line.line);
    out += ",\"reason\":";
    // This assumes evaluate has just appended this request's record to registry.evaluations, so
    // back() belongs to the current line.
    out += reasons.of(registry.evaluations.back().reason);
    out += ",\"result\":";
    // The value is flattened by one_line and then escaped as a JSON string.
    json::append_json_string(out, one_line(*value));
    out += ",\"subject\":\"";
    out += request.context.subject.to_string();
    out += "\"}\n";
  }
  return out;
}

}  // namespace zozidaruva
