#include "command_table.hpp"

#include <string>

namespace zozidaruva {
namespace {

// Declares one command's options under `parent`; when the command line
// chooses it, its handler lands in `selected_handler`, and its state use and
// step before the state (if it declared one) in `selected`.
template <class Handler>
void add_declared(CLI::App& parent, const CommandRow& row, Handler (*declare)(OptionSet&),
                  Handler& selected_handler, SelectedCommand& selected) {
  CLI::App* command = parent.add_subcommand(std::string(row.name), std::string(row.help));
  OptionSet options(*command);
  Handler handler = declare(options);
  command->callback([mark_given = options.take_presence(), handler = std::move(handler),
                     prepare = options.prepare_step(),
                     state = row.declare_stateless != nullptr ? StateUse::None : row.state, &selected_handler,
                     &selected] {
    mark_given();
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

void add_group(CLI::App& parent, const CommandGroup& group, SelectedCommand& selected) {
  if (group.declare != nullptr || group.declare_stateless != nullptr) {
    add_command(parent, CommandRow{group.name, group.help, group.declare, group.declare_stateless, group.state},
                selected);
    return;
  }
  CLI::App* command = parent.add_subcommand(std::string(group.name), std::string(group.help));
  // Missing subcommands are answered by the command-line setup (help on
  // standard error); more than one is a usage error here.
  command->require_subcommand(0, 1);
  for (const CommandRow& row : group.rows) add_command(*command, row, selected);
}

}  // namespace zozidaruva
