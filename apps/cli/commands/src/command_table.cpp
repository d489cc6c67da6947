#include "commands/command_table.hpp"

#include <string>
#include <utility>
#include <vector>

#include "command_help.hpp"

namespace zz::commands {

using options::OptionSet;
using store::StateUse;
namespace {

// The examples of every command declared from a table.
std::vector<std::pair<const CLI::App*, CommandExamples>>& example_registry() {
  static std::vector<std::pair<const CLI::App*, CommandExamples>> examples;
  return examples;
}

// Declares one command's options under `parent`; when the command line
// chooses it, its handler lands in `selected_handler`, and its state use and
// step before the state (if it declared one) in `selected`.
template <class Handler>
void add_declared(CLI::App& parent, const CommandRow& row, Handler (*declare)(OptionSet&),
                  Handler& selected_handler, SelectedCommand& selected) {
  CLI::App* command = parent.add_subcommand(std::string(row.name), std::string(row.help));
  command->footer([command, examples = row.examples] { return help_footer(*command, examples); });
  if (!row.examples.empty()) example_registry().emplace_back(command, row.examples);
  OptionSet options(*command);
  Handler handler = declare(options);
  command->callback([mark_given = options.take_presence(), handler = std::move(handler),
                     prepare = options.prepare_step(), chosen = options.chosen_step(), command,
                     state = row.declare_stateless != nullptr ? StateUse::None : row.state, &selected_handler,
                     &selected] {
    mark_given();
    if (chosen) chosen(*command);
    selected_handler = handler;
    selected.state = state;
    selected.prepare = prepare;
  });
}

}  // namespace

void add_command(CLI::App& parent, const CommandRow& row, SelectedCommand& selected) {
  if (row.declare_stateless != nullptr) {
    add_declared(parent, row, row.declare_stateless, selected.stateless, selected);
  } else {
    add_declared(parent, row, row.declare, selected.handler, selected);
  }
}

CommandExamples command_examples(const CLI::App& command) {
  // The newest entry wins: a parser may sit where one of an earlier command
  // line stood.
  const auto& registry = example_registry();
  for (auto entry = registry.rbegin(); entry != registry.rend(); ++entry) {
    if (entry->first == &command) return entry->second;
  }
  return {};
}

void add_group(CLI::App& parent, const CommandGroup& group, SelectedCommand& selected) {
  if (group.declare != nullptr || group.declare_stateless != nullptr) {
    add_command(parent,
                CommandRow{group.name, group.help, group.declare, group.declare_stateless, group.state,
                           group.examples},
                selected);
  } else {
    CLI::App* command = parent.add_subcommand(std::string(group.name), std::string(group.help));
    command->footer([command] { return help_footer(*command, {}); });
    // Missing subcommands are answered by the command-line setup (help on
    // standard error); more than one is a usage error here.
    command->require_subcommand(0, 1);
    for (const CommandRow& row : group.rows) add_command(*command, row, selected);
  }
  // A command outside every help group is left out of the help.
  if (group.visibility == CommandVisibility::Hidden) parent.get_subcommand(std::string(group.name))->group("");
}

}  // namespace zz::commands
