#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cli_error.hpp"
#include "contracts/json.hpp"

namespace zozidaruva {

// Human-readable text or compact JSON on standard output (`--json`).
enum class OutputMode { Text, Json };

// Prints exactly one line on standard output: the text in text mode, the value
// in compact JSON with ascending keys in JSON mode. Fails with the output error
// when standard output refuses the bytes.
[[nodiscard]] std::expected<void, CliError> emit(OutputMode mode, std::string_view text,
                                                 const tandrel_contracts::json::Value& value);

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

}  // namespace zozidaruva
