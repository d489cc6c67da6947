#pragma once
// Options that several commands share, each described once: its name, help
// text, value name and, for a fixed set of values, its choices.

#include "contracts/enum_table.hpp"
#include "labs/experiment.hpp"
#include "labs/flag.hpp"
#include "option.hpp"
#include "policy/decision.hpp"

namespace zz::options {

// Who makes a change; recorded as the actor of its audit event.
inline constexpr OptionInfo actor_option{"--actor", "Identity UUID of whoever makes the change (recorded in the audit log)",
                                         "UUID"};
inline constexpr OptionInfo tenant_option{"--tenant", "Tenant UUID", "UUID"};
inline constexpr OptionInfo workspace_option{"--workspace", "Workspace UUID within the tenant", "UUID"};
// A free-text description, taken as given.
inline constexpr OptionInfo description_option{"--description", "What it is for, in free text", "TEXT"};

// An option naming a point in time.
[[nodiscard]] constexpr OptionInfo instant_option(std::string_view name, std::string_view help) {
  return OptionInfo{.name = name, .help = help, .value_name = "RFC3339"};
}

// An option naming one registered record by its UUID ("--experiment").
[[nodiscard]] constexpr OptionInfo record_option(std::string_view name, std::string_view help) {
  return OptionInfo{.name = name, .help = help, .value_name = "UUID"};
}

// An option naming a file.
[[nodiscard]] constexpr OptionInfo file_option(std::string_view name, std::string_view help) {
  return OptionInfo{.name = name, .help = help, .value_name = "FILE"};
}

// The risk level of a new experiment or flag.
[[nodiscard]] inline OptionInfo risk_option(std::string_view help) {
  return OptionInfo{.name = "--risk", .help = help, .value_name = "LEVEL",
                    .choices = choices_of<zz::labs::risk_levels>()};
}

// The actor type of whoever acts in a consent or an evaluation.
[[nodiscard]] inline OptionInfo role_option(std::string_view help) {
  return OptionInfo{.name = "--role", .help = help, .value_name = "ROLE",
                    .choices = choices_of<zz::policy::actor_types>()};
}

// The help text of the actor-type options of the consent commands.
inline constexpr std::string_view actor_types_help =
    "administrator | system | user | device | service | product | federation-peer | unknown";

}  // namespace zz::options
