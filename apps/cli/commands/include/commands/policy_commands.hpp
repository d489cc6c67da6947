#pragma once

#include "command_table.hpp"

namespace zz::commands {

// The `policy` group: keygen, trust-key, list-trust, sign. These work on files
// named on the command line (sealed signing keys, the trust store, ruleset
// documents) and leave the state as it was.
extern const CommandGroup policy_commands;

}  // namespace zz::commands
