/*
 * Builds the help footer of a subcommand: the top-level parser's global options, laid out like the
 * command's own, then its examples.
 */
#include "command_help.hpp"

namespace zz::commands {

// Climbs parent links until it reaches the parser that has none.
const CLI::App& top_level(const CLI::App& command) {
  const CLI::App* app = &command;
  while (app->get_parent() != nullptr) app = app->get_parent();
  return *app;
}

std::vector<const CLI::Option*> global_options_of(const CLI::App& app) {
  std::vector<const CLI::Option*> options;
  for (const CLI::Option* option : app.get_options()) {
    // With only help and version flags declared, the list is empty and no global section is
    // printed.
    if (option == app.get_help_ptr() || option == app.get_version_ptr()) continue;
    options.push_back(option);
  }
  return options;
}

std::string help_footer(const CLI::App& command, CommandExamples examples) {
  std::string text;
  const auto globals = global_options_of(top_level(command));
  if (!globals.empty()) {
    // The same layout as the command's own options above.
    const CLI::Formatter layout;
    text += "Global options:\n";
    for (const CLI::Option* option : globals) text += layout.make_option(option, false);
  }
  if (!examples.empty()) {
    if (!text.empty()) text += "\n";
    // With two examples the footer reads "Examples:" followed by each one indented two spaces,
    // after a blank line if options came first.
    text += examples.size() == 1 ? "Example:\n" : "Examples:\n";
    for (const std::string_view example : examples) text += "  " + std::string(example) + "\n";
  }
  // The parser adds the last line break itself.
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

}  // namespace zz::commands
