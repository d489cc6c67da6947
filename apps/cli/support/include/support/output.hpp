#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli_error.hpp"
#include "contracts/json.hpp"

namespace zz::support {

// Human-readable text or compact JSON on standard output (`--json`).
enum class OutputMode { Text, Json };

// Prints exactly one line on standard output: the text in text mode, the value
// in compact JSON with ascending keys in JSON mode. Fails with the output error
// when standard output refuses the bytes.
[[nodiscard]] std::expected<void, CliError> emit(OutputMode mode, std::string_view text,
                                                 const zz::contracts::json::Value& value);

// A small JSON result object (the {"id": ...} a command prints with --json),
// built member by member and holding its own memory:
//   JsonResult value;
//   value.field("flag_id", id);
//   return emit(ctx.mode, text, value);
class JsonResult {
 public:
  template <class T>
  JsonResult& field(const char* name, const T& value) {
    object_.AddMember(rapidjson::StringRef(name), zz::contracts::json::write(value, doc_.GetAllocator()),
                      doc_.GetAllocator());
    return *this;
  }
  // Written as null when unset.
  template <class T>
  JsonResult& nullable(const char* name, const std::optional<T>& value) {
    if (value) return field(name, *value);
    object_.AddMember(rapidjson::StringRef(name), zz::contracts::json::Value(rapidjson::kNullType),
                      doc_.GetAllocator());
    return *this;
  }
  // NOLINTNEXTLINE(google-explicit-constructor): passed where a value is printed.
  operator const zz::contracts::json::Value&() const { return object_; }

 private:
  zz::contracts::json::Document doc_;
  zz::contracts::json::Value object_{rapidjson::kObjectType};
};

// Writes text to standard output as is (multi-line listings and dumps).
[[nodiscard]] std::expected<void, CliError> print(std::string_view text);

// Pushes everything buffered for standard output to the operating system. The
// run succeeds only when this does: output a caller never received is a failure.
[[nodiscard]] std::expected<void, CliError> flush_output();

// "writing standard output: {os error text}"
[[nodiscard]] CliError output_error(int os_error);

// Free text from the state as shown in text output: control characters escaped
// so stored text can neither move the cursor nor break a line; any text
// without them is shown unchanged.
[[nodiscard]] std::string shown(std::string_view stored_text);

}  // namespace zz::support
