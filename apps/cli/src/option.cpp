/*
 * Registers options on a CLI11 subcommand and records the shared OptionText each one fills. Value,
 * list and positional options bind into that text, read an environment variable when one is named,
 * and get a value name for help. take_presence later copies whether each option was given into its
 * text.
 */
#include "option.hpp"

namespace zozidaruva {
namespace {

std::string value_name_of(const OptionInfo& info) {
  // An empty value_name falls back to one derived from the option name.
  return info.value_name.empty() ? default_value_name(info.name) : std::string(info.value_name);
}

}  // namespace

std::string default_value_name(std::string_view option_name) {
  while (option_name.starts_with('-')) option_name.remove_prefix(1);
  std::string out;
  out.reserve(option_name.size());
  for (const char c : option_name) {
    if (c == '-') {
      out += '_';
    } else if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else {
      out += c;
    }
  }
  return out;
}

CLI::Option* OptionSet::tracked(CLI::Option* option, const Text& text) {
  tracked_.emplace_back(option, text);
  return option;
}

CLI::Option* OptionSet::register_value(const OptionInfo& info, const Text& text) {
  CLI::Option* option =
      command_.add_option(std::string(info.name), text->text, std::string(info.help))->type_name(value_name_of(info));
  if (!info.env.empty()) option->envname(std::string(info.env));
  return tracked(option, text);
}

void OptionSet::register_list(const OptionInfo& info, const Text& text) {
  CLI::Option* option = command_.add_option(std::string(info.name), text->texts, std::string(info.help))
                            ->type_name(value_name_of(info))
                            ->allow_extra_args(false);
  if (!info.env.empty()) option->envname(std::string(info.env));
  tracked(option, text);
}

void OptionSet::register_positional(const OptionInfo& info, const Text& text) {
  // A positional is always required, so a missing one is a parse error before any handler runs.
  tracked(command_.add_option(std::string(info.name), text->text, std::string(info.help))
              ->type_name(value_name_of(info))
              ->required(),
          text);
}

SwitchOption OptionSet::flag(const OptionInfo& info) {
  auto text = std::make_shared<OptionText>();
  // A switch has no value to bind; only whether it was given is recorded in its text.
  tracked(command_.add_flag(std::string(info.name))->description(std::string(info.help)), text);
  return SwitchOption(std::move(text));
}

std::function<void()> OptionSet::take_presence() const {
  // The tracked list is copied when the marker is made, so options registered later are not
  // marked. The `given` values are set only when the returned function runs.
  return [tracked = tracked_] {
    for (const auto& [option, text] : tracked) text->given = option->count() > 0;
  };
}

}  // namespace zozidaruva
