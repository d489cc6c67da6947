#pragma once
// `--output` (`-o`) of the listing and inspecting commands: their fixed text
// (the same with or without `--json`), or their records in the stored JSON
// form on one line, keys sorted.

#include <cstdint>
#include <expected>
#include <string_view>

#include "cli_error.hpp"
#include "contracts/json.hpp"
#include "option.hpp"

namespace zozidaruva {

enum class RecordFormat : std::uint8_t { Text, Json };

// "text" or "json"; otherwise "--output must be text|json, got {quoted}".
[[nodiscard]] std::expected<RecordFormat, CliError> parse_record_format(std::string_view text);

// Declares `-o`/`--output FORMAT` (default text).
[[nodiscard]] ValueOption<RecordFormat> declare_record_output(OptionSet& options);

// Prints `value` as one line of compact JSON with its keys sorted.
[[nodiscard]] std::expected<void, CliError> print_json_line(const tandrel_contracts::json::Value& value);

// The stored JSON form of `record` with one more member, `name`, set to `value`
// (a consent with its `active_now`).
template <class Record>
[[nodiscard]] tandrel_contracts::json::Value with_member(const Record& record, const char* name, bool value,
                                                         tandrel_contracts::json::Allocator& alloc) {
  tandrel_contracts::json::Value object = tandrel_contracts::json::write(record, alloc);
  object.AddMember(rapidjson::StringRef(name), tandrel_contracts::json::Value(value), alloc);
  return object;
}

}  // namespace zozidaruva
