/*
 * Turns a CLI11 parser into a plain CommandDescription tree. describe_commands copies a command's
 * name and description, describes each option except the help, help-all and version flags,
 * recurses into the subcommands that have a help group, and attaches the examples the callback
 * gives for that command. describe_option picks the value kind: a switch when no value is taken, a
 * choice when the option's choices text splits on '|', a file when the type name is FILE, and text
 * otherwise. split_on is also used by the manual page to split the manual into lines.
 */
#include "describe/command_description.hpp"

#include "options/option.hpp"

namespace zz::describe {

using options::option_choices;
namespace {

OptionDescription describe_option(const CLI::Option& option) {
  OptionDescription described;
  for (const std::string& name : option.get_snames()) described.names.push_back("-" + name);
  for (const std::string& name : option.get_lnames()) described.names.push_back("--" + name);
  described.help = option.get_description();
  described.default_text = option.get_default_str();
  described.env = option.get_envname();
  described.required = option.get_required();
  // Any option that allows more than one value counts as repeatable, and is shown with "..." in
  // the manual.
  described.repeatable = option.get_expected_max() > 1;
  // A switch keeps an empty value name, no choices and OptionValue::None.
  if (option.get_expected_max() == 0) return described;
  described.value_name = option.get_type_name();
  for (const std::string_view choice : split_on(option_choices(option), '|')) described.choices.emplace_back(choice);
  if (!described.choices.empty()) {
    described.value = OptionValue::Choice;
  } else if (described.value_name == "FILE") {
    described.value = OptionValue::File;
  } else {
    described.value = OptionValue::Text;
  }
  return described;
}

}  // namespace

// "on|off" gives "on" and "off"; "|a" gives "" and "a"; a trailing separator adds no empty piece,
// because the loop ends once the rest is empty.
std::vector<std::string_view> split_on(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t end = text.find(separator);
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pieces;
}

CommandDescription describe_commands(const CLI::App& app, const ExamplesOf& examples_of) {
  CommandDescription described;
  described.name = app.get_name();
  described.help = app.get_description();
  for (const CLI::Option* option : app.get_options()) {
    if (option == app.get_help_ptr() || option == app.get_help_all_ptr() || option == app.get_version_ptr()) continue;
    described.options.push_back(describe_option(*option));
  }
  // Only subcommands with a non-empty group are kept, so the ones hidden from help never reach the
  // scripts or the manual.
  for (const CLI::App* command : app.get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); })) {
    described.subcommands.push_back(describe_commands(*command, examples_of));
  }
  // examples_of is called for every command, the top one included.
  for (const std::string_view example : examples_of(app)) described.examples.emplace_back(example);
  return described;
}

}  // namespace zz::describe
