#pragma once
// The command tree as tables. A subcommand is one row: its name, its help
// text and the function that declares its options and returns its handler. A
// group (`experiment`, `flag`, ...) is a name, a help text and its rows.
//
// Adding a subcommand to a group: one row and one declare function,
//
//   CommandHandler declare_enable(OptionSet& options) {
//     auto flag = options.required({"--flag"}, id_parser<FlagId>("flag"));
//     auto actor = options.required({"--actor"}, id_parser<IdentityId>("actor"));
//     return [=](RunContext& ctx) -> CommandResult {
//       const auto id = ZZ_TRY(flag.parse());          // typed parsing, in the
//       const auto by = ZZ_TRY(actor.parse());         // order the command fixes
//       auto event = ZZ_TRY(as_cli(enable_flag(ctx.state.registry, id, by, ctx.now)));
//       return report_change(ctx, std::move(event), "enabled flag " + id.to_string(), empty_object());
//     };
//   }
//
// Adding a group: one `CommandGroup` table and one line in the list of groups
// of the command-line setup. A top-level command without subcommands
// (`doctor`) is a group without rows that names its own declare function:
//
//   const CommandGroup doctor_command{"doctor", "Show every flag ...", {}, declare_doctor};
//
// Each row also says how its command uses the state (StateUse): by default
// the run locks, loads or creates, and saves it when changed; a row that reads
// an existing state only, or replaces it, says so, and a command that runs
// without the state at all declares a StatelessHandler instead:
//
//   {"export", "Write the state to a file", declare_export, nullptr, StateUse::ReadExisting},

#include <CLI/CLI.hpp>

#include <cstdint>
#include <span>
#include <string_view>

#include "command.hpp"
#include "options/option.hpp"
#include "store/state_store.hpp"

namespace zz::commands {

// Declares the options of one command on `options` and returns the handler
// that runs it; the handler reads its options through the handles it captured.
using DeclareCommand = CommandHandler (*)(options::OptionSet& options);
// The same for a command that runs outside the standard state run.
using DeclareStatelessCommand = StatelessHandler (*)(options::OptionSet& options);

// Example command lines of one command, shown at the end of its help and in
// the manual ("zozidaruva experiment list --status active").
using CommandExamples = std::span<const std::string_view>;

// Whether a command is listed in the help of the command above it.
enum class CommandVisibility : std::uint8_t { Listed, Hidden };

// One subcommand: name, one-line help text, its declaration, how it uses the
// state, and one or two examples. A command that runs without the state
// (StateUse::None) declares `declare_stateless` instead of `declare`; `state`
// is then ignored.
struct CommandRow {
  std::string_view name;
  std::string_view help;
  DeclareCommand declare = nullptr;
  DeclareStatelessCommand declare_stateless = nullptr;
  store::StateUse state = store::StateUse::LoadOrCreate;
  CommandExamples examples = {};
};

// A top-level command word: either one that needs a subcommand, with its
// subcommands in help order, or (no rows) one that runs itself.
struct CommandGroup {
  std::string_view name;
  std::string_view help;
  std::span<const CommandRow> rows;
  // Set only for a command without subcommands, as in a row.
  DeclareCommand declare = nullptr;
  DeclareStatelessCommand declare_stateless = nullptr;
  store::StateUse state = store::StateUse::LoadOrCreate;
  CommandExamples examples = {};
  // Left out of the help (a command the build runs, not its users).
  CommandVisibility visibility = CommandVisibility::Listed;
};

// The handler the command line chose: `handler`, or `stateless` for a command
// with StateUse::None.
struct SelectedCommand {
  CommandHandler handler;
  StatelessHandler stateless;
  // How `handler` uses the state.
  store::StateUse state = store::StateUse::LoadOrCreate;
  // The step the command runs before the state is locked, if it declared one
  // (OptionSet::before_state).
  options::PrepareStep prepare;
};

// Adds one command under `parent`; when the command line chooses it, its
// handler, state use and step before the state land in `selected`.
void add_command(CLI::App& parent, const CommandRow& row, SelectedCommand& selected);

// The examples of `command` as its row or group declared them, or none.
[[nodiscard]] CommandExamples command_examples(const CLI::App& command);

// Adds a group and every one of its rows under `parent`; a group without rows
// is added as the single command it declares.
void add_group(CLI::App& parent, const CommandGroup& group, SelectedCommand& selected);

}  // namespace zz::commands
