/*
 * Implements the text-or-JSON choice for the listing and inspecting commands, and the one-line
 * JSON printer they use with `--output json`.
 */
#include "record_output.hpp"

#include <string>

#include "options/arg_parsers.hpp"
#include "support/output.hpp"

namespace zz::commands {

using options::OptionSet;
using options::ValueOption;
using options::parse_keyword;
using support::CliError;
using support::print;

std::expected<RecordFormat, CliError> parse_record_format(std::string_view text) {
  // Any word other than the two listed fails, and the given text follows the message prefix.
  return parse_keyword<RecordFormat>({{"text", RecordFormat::Text}, {"json", RecordFormat::Json}},
                                     "--output must be text|json, got ", text);
}

ValueOption<RecordFormat> declare_record_output(OptionSet& options) {
  // The default "text" goes through parse_record_format just like a given value.
  return options.defaulted(
      {.name = "-o,--output",
       .help = "text | json \u2014 json prints the records in their stored JSON form",
       .value_name = "FORMAT",
       .choices = "text|json"},
      "text",
      parse_record_format);
}

std::expected<void, CliError> print_json_line(const zz::contracts::json::Value& value) {
  // Sorting the keys keeps the output the same however the record's members were ordered.
  return print(zz::contracts::json::write_compact_sorted(value) + "\n");
}

}  // namespace zz::commands
