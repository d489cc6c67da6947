#include "command_table.hpp"

#include <string>

namespace zozidaruva {

void add_command(CLI::App& parent, const CommandRow& row, SelectedCommand& selected) {
  CLI::App* command = parent.add_subcommand(std::string(row.name), std::string(row.help));
  OptionSet options(*command);
  CommandHandler handler = row.declare(options);
  command->callback([mark_given = options.take_presence(), before_lock = options.take_before_lock(),
                     handler = std::move(handler), &selected] {
    mark_given();
    selected = SelectedCommand{handler, before_lock};
  });
}

void add_group(CLI::App& parent, const CommandGroup& group, SelectedCommand& selected) {
  if (group.declare != nullptr) {
    add_command(parent, CommandRow{group.name, group.help, group.declare}, selected);
    return;
  }
  CLI::App* command = parent.add_subcommand(std::string(group.name), std::string(group.help));
  // Missing subcommands are answered by the command-line setup (help on
  // standard error); more than one is a usage error here.
  command->require_subcommand(0, 1);
  for (const CommandRow& row : group.rows) add_command(*command, row, selected);
}

}  // namespace zozidaruva
