#pragma once
// Shell completion scripts generated from the command tree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command_description.hpp"

namespace zz::describe {

enum class Shell : std::uint8_t { Bash, Zsh, Fish };

// The shell named `name` ("bash", "zsh", "fish"), or nothing.
[[nodiscard]] std::optional<Shell> shell_named(std::string_view name);

// The completion script for `shell` of the program described by `top`: its
// command words, the options of each command and the global ones (which
// stand after any command word too), the fixed values of options that have
// them, and file names for options that take a FILE.
[[nodiscard]] std::string completion_script(const CommandDescription& top, Shell shell);

}  // namespace zz::describe
