#pragma once
// The command tree as plain data: what completion scripts and the manual
// page are generated from, read off the parser the command line declared.

#include <CLI/CLI.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zz::describe {

// What an option takes.
enum class OptionValue : std::uint8_t {
  None,    // a switch
  Choice,  // one of `choices`
  File,    // a path (value name FILE)
  Text,    // anything else
};

// One option or positional argument of a command.
struct OptionDescription {
  // "--risk", "-o"; empty for a positional argument.
  std::vector<std::string> names = {};
  // "UUID", "ON_OFF"; empty for a switch.
  std::string value_name = {};
  std::string help = {};
  // The text taken when the option is absent, if any.
  std::string default_text = {};
  // The environment variable read when the option is absent, if any.
  std::string env = {};
  OptionValue value = OptionValue::None;
  std::vector<std::string> choices = {};
  bool required = false;
  bool repeatable = false;
};

// One command and everything below it.
struct CommandDescription {
  std::string name = {};
  std::string help = {};
  std::vector<OptionDescription> options = {};
  std::vector<CommandDescription> subcommands = {};
  std::vector<std::string> examples = {};
};

// The examples declared for one command of the parser, or none.
using ExamplesOf = std::function<std::span<const std::string_view>(const CLI::App& command)>;

// The tree under `app` (the top level, say): its options but the help and
// version flags, and every subcommand listed in the help, in help order.
[[nodiscard]] CommandDescription describe_commands(const CLI::App& app, const ExamplesOf& examples_of);

// The pieces of `text` between the `separator`s ("on|off" on '|'); none for
// an empty text.
[[nodiscard]] std::vector<std::string_view> split_on(std::string_view text, char separator);

}  // namespace zz::describe
