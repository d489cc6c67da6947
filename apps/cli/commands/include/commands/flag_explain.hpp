#pragma once
// Why a flag serves what it serves to one context: each step of the one
// decision evaluation takes (labs/decision.hpp), with whether its condition
// held and the values it compared, then the value and the reason.

#include <expected>
#include <string>

#include "labs/errors.hpp"
#include "labs/evaluation.hpp"
#include "labs/registry.hpp"
#include "support/output.hpp"

namespace zz::commands {

// The explanation of what the flag under `flag_id` serves for `context` at
// `now`, as the text ready to print: in text mode one line per step
// ("  pass  ..." or "  fail  ..."), then "value: " and "reason: " lines; in
// JSON mode one line {"bucket":n|null,"reason":<stored form>,"result":"<one-line
// value>","steps":[...]}. Changes nothing; an unknown flag is FlagNotFound.
[[nodiscard]] std::expected<std::string, zz::labs::EngineError> explain_flag(
    const zz::labs::LabsRegistry& registry, const zz::labs::FlagId& flag_id,
    const zz::labs::CohortContext& context, zz::labs::Timestamp now, support::OutputMode mode);

}  // namespace zz::commands
