#pragma once
// How flags, their values and evaluation reasons read in text output.

#include <optional>
#include <string>

#include "labs/evaluation.hpp"
#include "labs/flag.hpp"

namespace zz::commands {

// The one-line form of a served or configured value: Bool(true),
// Percentage(Percentage(25)), Variant(Slug(name)).
[[nodiscard]] std::string one_line(const zz::labs::FlagValue& value);

// None, or Some(Encryption) and the like.
[[nodiscard]] std::string guard_text(const std::optional<zz::labs::GuardedCapability>& guard);

// A reason by its JSON name ("default", "kill_switch_engaged", ...), or
// "rule_matched " followed by the rule's name in the quoted form.
[[nodiscard]] std::string reason_text(const zz::labs::EvaluationReason& reason);

}  // namespace zz::commands
