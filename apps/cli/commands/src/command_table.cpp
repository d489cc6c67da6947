#include "command_table.hpp"

#include <string>
#include <utility>
#include <vector>

#include "command_help.hpp"

namespace zozidaruva {
namespace {

// The examples of every command declared from a table.
std::vector<std::pair<const CLI::App*, CommandExamples>>& example_registry() {
  static std::vector<std::pair<const CLI::App*, CommandExamples>> examples;
  return examples;
}

void note_examples(const CLI::App& command, CommandExamples examples) {
  if (!examples.empty()) example_registry().emplace_back(&command, examples);
}

// Declares one command's options under `parent`; when the command line
// chooses it, its handler lands in `selected` and its step before the state
// (if it declared one) in `selected_prepare`.
template <class Handler>
CLI::App* add_declared(CLI::App& parent, std::string_view name, std::string_view help, Handler (*declare)(OptionSet&),
                       CommandExamples examples, Handler& selected, PrepareStep& selected_prepare) {
  CLI::App* command = parent.add_subcommand(std::string(name), std::string(help));
  command->footer([command, examples] { return help_footer(*command, examples); });
  OptionSet options(*command);
  Handler handler = declare(options);
  note_examples(*command, examples);
  command->callback([mark_given = options.take_presence(), handler = std::move(handler),
                     prepare = options.prepare_step(), chosen = options.chosen_step(), command, &selected,
                     &selected_prepare] {
    mark_given();
    if (chosen) chosen(*command);
    selected = handler;
    selected_prepare = prepare;
  });
  return command;
}

CLI::App* add_group_command(CLI::App& parent, const CommandGroup& group, SelectedCommand& selected) {
  if (group.declare != nullptr) {
    return add_declared(parent, group.name, group.help, group.declare, group.examples, selected.handler,
                        selected.prepare);
  }
  if (group.declare_stateless != nullptr) {
    return add_declared(parent, group.name, group.help, group.declare_stateless, group.examples, selected.stateless,
                        selected.prepare);
  }
  CLI::App* command = parent.add_subcommand(std::string(group.name), std::string(group.help));
  command->footer([command] { return help_footer(*command, {}); });
  // Missing subcommands are answered by the command-line setup (help on
  // standard error); more than one is a usage error here.
  command->require_subcommand(0, 1);
  for (const CommandRow& row : group.rows) add_command(*command, row, selected);
  return command;
}

}  // namespace

void add_command(CLI::App& parent, const CommandRow& row, SelectedCommand& selected) {
  add_declared(parent, row.name, row.help, row.declare, row.examples, selected.handler, selected.prepare);
}

void add_stateless_command(CLI::App& parent, const CommandGroup& group, SelectedCommand& selected) {
  add_declared(parent, group.name, group.help, group.declare_stateless, group.examples, selected.stateless,
               selected.prepare);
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
  CLI::App* command = add_group_command(parent, group, selected);
  // A command outside every help group is left out of the help.
  if (group.visibility == CommandVisibility::Hidden) command->group("");
}

}  // namespace zozidaruva
