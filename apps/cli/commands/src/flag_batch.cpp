#include "flag_batch.hpp"

#include <unistd.h>

#include <cstring>
#include <map>

#include "support/file_read.hpp"
#include "commands/flag_text.hpp"
#include "support/output.hpp"

namespace zz::commands {

using support::CliError;
using support::print;
using support::read_whole_descriptor;
using support::read_whole_file;
namespace {

namespace json = zz::contracts::json;

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The output lines are written by hand in ascending key order: a batch prints
// one per request, and building a document for each costs more than the
// evaluation.
void append_error(std::string& out, std::size_t line, std::string_view error) {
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
  const std::string& of(const zz::labs::EvaluationReason& reason) {
    auto found = forms_.find(reason);
    if (found != forms_.end()) return found->second;
    alignas(16) char buffer[512];
    json::Allocator scratch(buffer, sizeof buffer);
    return forms_.emplace(reason, json::write_compact_sorted(json::write(reason, scratch))).first->second;
  }

 private:
  struct Order {
    bool operator()(const zz::labs::EvaluationReason& a, const zz::labs::EvaluationReason& b) const {
      return a.kind != b.kind ? a.kind < b.kind : a.rule < b.rule;
    }
  };
  std::map<zz::labs::EvaluationReason, std::string, Order> forms_;
};

}  // namespace

std::expected<std::string, CliError> read_batch_input(const std::string& source) {
  auto text = source == "-" ? read_whole_descriptor(STDIN_FILENO) : read_whole_file(source);
  if (!text) {
    return std::unexpected(CliError::message("--contexts " + source + ": " + std::strerror(text.error().value())));
  }
  return std::move(*text);
}

std::expected<void, CliError> evaluate_batch(zz::labs::LabsRegistry& registry, std::string_view input,
                                             const RequestDefaults& defaults, zz::labs::Timestamp now) {
  // Printed in pieces of about this size, so the output of a large batch is
  // never held whole.
  constexpr std::size_t piece = std::size_t{1} << 16;
  std::string out;
  out.reserve(piece + 1024);
  std::string scratch;
  ReasonForms reasons;
  std::size_t number = 0;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    ++number;
    if (blank(line)) continue;
    if (out.size() >= piece) {
      if (auto printed = print(out); !printed) return printed;
      out.clear();
    }
    const auto request = parse_request_line(line, defaults, scratch);
    if (!request) {
      append_error(out, number, request.error());
      continue;
    }
    auto value = registry.evaluate(request->flag, request->context, now);
    if (!value) {
      append_error(out, number, value.error().text());
      continue;
    }
    out += "{\"line\":";
    out += std::to_string(number);
    out += ",\"reason\":";
    out += reasons.of(registry.evaluations.back().reason);
    out += ",\"result\":";
    json::append_json_string(out, one_line(*value));
    out += ",\"subject\":\"";
    out += request->context.subject.to_string();
    out += "\"}\n";
  }
  return print(out);
}

}  // namespace zz::commands
