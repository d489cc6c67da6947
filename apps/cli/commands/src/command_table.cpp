#include "command_table.hpp"

#include <string>

namespace zozidaruva {
namespace {

// Declares one command's options under `parent`; when the command line
// chooses it, its handler lands in `selected` and its step before the state
// (if it declared one) in `selected_prepare`.
template <class Handler>
void add_declared(CLI::App& parent, std::string_view name, std::string_view help, Handler (*declare)(OptionSet&),
                  Handler& selected, PrepareStep& selected_prepare) {
  CLI::App* command = parent.add_subcommand(std::string(name), std::string(help));
  OptionSet options(*command);
  Handler handler = declare(options);
  command->callback([mark_given = options.take_presence(), handler = std::move(handler),
                     prepare = options.prepare_step(), &selected, &selected_prepare] {
    mark_given();
    selected = handler;
    selected_prepare = prepare;
  });
}

}  // namespace

void add_command(CLI::App& parent, const CommandRow& row, SelectedCommand& selected) {
  if (row.declare_stateless != nullptr) {
    add_declared(parent, row.name, row.help, row.declare_stateless, selected.stateless, selected.prepare);
    return;
  }
  add_declared(parent, row.name, row.help, row.declare, selected.handler, selected.prepare);
}

void add_stateless_command(CLI::App& parent, const CommandGroup& group, SelectedCommand& selected) {
  add_declared(parent, group.name, group.help, group.declare_stateless, selected.stateless, selected.prepare);
}

void add_group(CLI::App& parent, const CommandGroup& group, SelectedCommand& selected) {
  if (group.declare != nullptr) {
    add_command(parent, CommandRow{group.name, group.help, group.declare}, selected);
    return;
  }
  if (group.declare_stateless != nullptr) {
    add_stateless_command(parent, group, selected);
    return;
  }
  CLI::App* command = parent.add_subcommand(std::string(group.name), std::string(group.help));
  // Missing subcommands are answered by the command-line setup (help on
  // standard error); more than one is a usage error here.
  command->require_subcommand(0, 1);
  for (const CommandRow& row : group.rows) add_command(*command, row, selected);
}

}  // namespace zozidaruva
