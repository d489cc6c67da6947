#pragma once

#include <string_view>

#include "contracts/json.hpp"

namespace zozidaruva {

// Human-readable text or compact JSON on standard output (`--json`).
enum class OutputMode { Text, Json };

// Prints exactly one line on standard output: the text in text mode, the value
// in compact JSON with ascending keys in JSON mode.
void emit(OutputMode mode, std::string_view text, const tandrel_contracts::json::Value& value);

// Writes text to standard output as is (multi-line listings and dumps).
void print(std::string_view text);

}  // namespace zozidaruva
