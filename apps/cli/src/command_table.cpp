/*
 * Builds CLI11 subcommands from command rows. Each row declares its options into an OptionSet and
 * returns a handler. When the parser picks that subcommand, its callback marks which options were
 * given and stores the handler in `selected`.
 */
#include "command_table.hpp"

#include <string>

namespace zozidaruva {

void add_command(CLI::App& parent, const CommandRow& row, CommandHandler& selected) {
  CLI::App* command = parent.add_subcommand(std::string(row.name), std::string(row.help));
  OptionSet options(*command);
  CommandHandler handler = row.declare(options);
  // The presence marker is captured now but runs only in the callback. `selected` is held by
  // reference, so it must outlive parsing.
  command->callback([mark_given = options.take_presence(), handler = std::move(handler), &selected] {
    mark_given();
    selected = handler;
  });
}

void add_group(CLI::App& parent, const CommandGroup& group, CommandHandler& selected) {
  CLI::App* command = parent.add_subcommand(std::string(group.name), std::string(group.help));
  for (const CommandRow& row : group.rows) add_command(*command, row, selected);
}

}  // namespace zozidaruva
