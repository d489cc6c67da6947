#include "record_output.hpp"

#include <string>

#include "arg_parsers.hpp"
#include "output.hpp"

namespace zozidaruva {

std::expected<RecordFormat, CliError> parse_record_format(std::string_view text) {
  return parse_keyword<RecordFormat>({{"text", RecordFormat::Text}, {"json", RecordFormat::Json}},
                                     "--output must be text|json, got ", text);
}

ValueOption<RecordFormat> declare_record_output(OptionSet& options) {
  return options.defaulted(
      {.name = "-o,--output",
       .help = "text | json \u2014 json prints the records in their stored JSON form",
       .value_name = "FORMAT",
       .choices = "text|json"},
      "text",
      parse_record_format);
}

std::expected<void, CliError> print_json_line(const tandrel_contracts::json::Value& value) {
  return print(tandrel_contracts::json::write_compact_sorted(value) + "\n");
}

}  // namespace zozidaruva
