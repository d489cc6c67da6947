#pragma once
// `--output` (`-o`) of the listing and inspecting commands: their fixed text
// (the same with or without `--json`), or their records in the stored JSON
// form on one line, keys sorted.

#include <cstdint>
#include <expected>
#include <string_view>

#include "support/cli_error.hpp"
#include "contracts/json.hpp"
#include "options/option.hpp"

namespace zz::commands {

enum class RecordFormat : std::uint8_t { Text, Json };

// "text" or "json"; otherwise "--output must be text|json, got {quoted}".
[[nodiscard]] std::expected<RecordFormat, support::CliError> parse_record_format(std::string_view text);

// Declares `-o`/`--output FORMAT` (default text).
[[nodiscard]] options::ValueOption<RecordFormat> declare_record_output(options::OptionSet& options);

// Prints `value` as one line of compact JSON with its keys sorted.
[[nodiscard]] std::expected<void, support::CliError> print_json_line(const zz::contracts::json::Value& value);

// The stored JSON form of `record` with one more member, `name`, set to `value`
// (a consent with its `active_now`).
template <class Record>
[[nodiscard]] zz::contracts::json::Value with_member(const Record& record, const char* name, bool value,
                                                         zz::contracts::json::Allocator& alloc) {
  zz::contracts::json::Value object = zz::contracts::json::write(record, alloc);
  object.AddMember(rapidjson::StringRef(name), zz::contracts::json::Value(value), alloc);
  return object;
}

}  // namespace zz::commands
