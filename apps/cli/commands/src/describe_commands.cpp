/*
 * Declares the `completion` and hidden `manual-page` commands, which both render a description of
 * the program's own command tree. Each declarer registers its options and a `when_chosen` hook.
 * When the command is selected, the hook captures the whole tree into a `CommandDescription`. The
 * returned handler later renders that description, either as a shell completion script or as a
 * man(7) page built from the manual file.
 */
#include "commands/describe_commands.hpp"

#include <memory>
#include <string>

#include "options/arg_parsers.hpp"
#include "describe/command_description.hpp"
#include "options/common_options.hpp"
#include "describe/completion_script.hpp"
#include "support/file_read.hpp"
#include "describe/manual_page.hpp"
#include "support/output.hpp"

namespace zz::commands {

using describe::CommandDescription;
using describe::Shell;
using describe::completion_script;
using describe::describe_commands;
using describe::manual_page;
using describe::shell_named;
using options::OptionSet;
using options::file_option;
using options::free_text;
using support::CliError;
using support::as_cli;
using support::print;
using support::read_input_file;
namespace {

// The whole command tree, read off the parser while it is still there.
CommandDescription describe_program(const CLI::App& command) {
  // Walks from the chosen subcommand up to the root so the description covers every command, not
  // just the one being run.
  const CLI::App* top = &command;
  while (top->get_parent() != nullptr) top = top->get_parent();
  return describe_commands(*top, command_examples);
}

// `shell_named` yields an empty optional for an unknown name. For example, `tcsh` produces the
// error "...must be bash|zsh|fish, got" followed by the quoted text.
std::expected<Shell, CliError> parse_shell(std::string_view text) {
  if (const auto shell = shell_named(text)) return *shell;
  return std::unexpected(
      CliError::message("completion: the shell must be bash|zsh|fish, got " + zz::contracts::quoted_form(text)));
}

StatelessHandler declare_completion(OptionSet& options) {
  auto shell = options.positional(
      {.name = "SHELL", .help = "bash | zsh | fish", .value_name = "SHELL", .choices = "bash|zsh|fish"}, parse_shell);
  // The hook and the handler are separate lambdas, and the handler captures by copy. They share
  // this heap object so the handler sees what the hook stored when the command was chosen.
  auto program = std::make_shared<CommandDescription>();
  options.when_chosen([program](const CLI::App& command) { *program = describe_program(command); });
  return [=](StatelessRunContext&) -> CommandResult {
    // A bad SHELL value returns the parse error before anything is printed.
    return print(completion_script(*program, ZZ_TRY(shell.parse())));
  };
}

StatelessHandler declare_manual_page(OptionSet& options) {
  auto manual = options.required(
      file_option("--manual", "The manual (doc/manual.md) whose opening and usage sections the page takes in"),
      free_text());
  auto program = std::make_shared<CommandDescription>();
  options.when_chosen([program](const CLI::App& command) { *program = describe_program(command); });
  return [=](StatelessRunContext&) -> CommandResult {
    // The manual is read only when the handler runs. A missing or unreadable file becomes a CLI
    // error through `as_cli`.
    const std::string path = ZZ_TRY(manual.parse());
    const std::string text = ZZ_TRY(as_cli(read_input_file(path)));
    return print(manual_page(*program, ZOZIDARUVA_VERSION, text));
  };
}

// Shown as usage examples for `completion`, since the group below points at this array.
constexpr std::string_view completion_examples[] = {
    "source <(zozidaruva completion bash)",
    "zozidaruva completion fish > ~/.config/fish/completions/zozidaruva.fish",
};

}  // namespace

const CommandGroup completion_command{
    .name = "completion",
    .help = "Print the shell completion script for bash, zsh or fish (commands, options and their fixed values)",
    .rows = {},
    .declare_stateless = declare_completion,
    .examples = completion_examples,
};

// Marked hidden, so it is left out of the normal command listing while still runnable by name.
const CommandGroup manual_page_command{
    .name = "manual-page",
    .help = "Print the manual page zozidaruva(1) in man(7) format",
    .rows = {},
    .declare_stateless = declare_manual_page,
    .visibility = CommandVisibility::Hidden,
};

}  // namespace zz::commands
