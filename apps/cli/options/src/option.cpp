/*
 * Declares options on a CLI11 command through OptionSet, binding each one to a shared slot the
 * command reads after parsing. Registration records what take_presence needs: tracked options
 * whose given flag it sets, secret options with an optional file alternative, and required-unless
 * pairs. The closure from take_presence must run after parsing. It enforces those rules, then
 * moves each secret from the environment, the command line or a pending file path into its slot,
 * where SecretOption::take consumes it. Free functions wipe secret values from the environment,
 * from CLI11's stored results and from argv.
 */
#include "options/option.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/file_read.hpp"

namespace zz::options {

using support::CliError;
using support::read_secret_file;
namespace {

std::vector<std::string>& secret_option_registry() {
  // Process-wide and never cleared; each secret option name appears once across all option sets.
  static std::vector<std::string> names;
  return names;
}

// The options declared with choices, and their choices.
std::vector<std::pair<const CLI::Option*, std::string_view>>& choice_registry() {
  static std::vector<std::pair<const CLI::Option*, std::string_view>> choices;
  return choices;
}

void note_choices(const CLI::Option* option, const OptionInfo& info) {
  // Only options declared with choices are recorded.
  if (!info.choices.empty()) choice_registry().emplace_back(option, info.choices);
}

std::string value_name_of(const OptionInfo& info) {
  return info.value_name.empty() ? default_value_name(info.name) : std::string(info.value_name);
}

}  // namespace

std::string_view option_choices(const CLI::Option& option) {
  // The newest entry wins: an option may sit where a parser of an earlier
  // command line stood.
  const auto& registry = choice_registry();
  for (auto entry = registry.rbegin(); entry != registry.rend(); ++entry) {
    if (entry->first == &option) return entry->second;
  }
  return {};
}

// Strips every leading dash, turns hyphens into underscores and ASCII lowercase into uppercase,
// and keeps all other characters: --public-key becomes PUBLIC_KEY.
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
  // Pairs the option with its shared text so take_presence can set given from the parser's count.
  tracked_.emplace_back(option, text);
  return option;
}

CLI::Option* OptionSet::declare(CLI::Option* option, std::string_view name, bool takes_value) {
  // Only named options pass through here; positional ones are never recorded in declared_.
  declared_.push_back(DeclaredOption{std::string(name), takes_value});
  return option;
}

CLI::Option* OptionSet::register_value(const OptionInfo& info, const Text& text) {
  CLI::Option* option = declare(
      command_.add_option(std::string(info.name), text->text, std::string(info.help))->type_name(value_name_of(info)),
      info.name, true);
  if (!info.env.empty()) option->envname(std::string(info.env));
  note_choices(option, info);
  return tracked(option, text);
}

// allow_extra_args(false) makes each occurrence take one word, so repeating the option fills the
// list.
void OptionSet::register_list(const OptionInfo& info, const Text& text) {
  CLI::Option* option = declare(command_.add_option(std::string(info.name), text->texts, std::string(info.help))
                                    ->type_name(value_name_of(info))
                                    ->allow_extra_args(false),
                                info.name, true);
  if (!info.env.empty()) option->envname(std::string(info.env));
  note_choices(option, info);
  tracked(option, text);
}

void OptionSet::register_positional(const OptionInfo& info, const Text& text) {
  // Required by the parser itself, not by take_presence, and not added to declared_.
  CLI::Option* option = command_.add_option(std::string(info.name), text->text, std::string(info.help))
                            ->type_name(value_name_of(info))
                            ->required();
  note_choices(option, info);
  tracked(option, text);
}

SwitchOption OptionSet::flag(const OptionInfo& info) {
  auto text = std::make_shared<OptionText>();
  tracked(declare(command_.add_flag(std::string(info.name))->description(std::string(info.help)), info.name, false),
          text);
  return SwitchOption(std::move(text));
}

SecretOption OptionSet::secret(const OptionInfo& info, const OptionInfo& file) {
  auto slot = std::make_shared<SecretSlot>();
  // Bound to slot->bound, which take_presence moves into a SecretText only when the option was
  // given.
  CLI::Option* option = declare(
      command_.add_option(std::string(info.name), slot->bound, std::string(info.help))->type_name(value_name_of(info)),
      info.name, true);
  if (!info.env.empty()) {
    // The help names the variable as it does for every other option, but the
    // parser is not told of it: it would keep copies of its value.
    option->option_text(value_name_of(info) + " (Env:" + std::string(info.env) + ")");
  }
  CLI::Option* file_option = nullptr;
  auto path = std::make_shared<OptionText>();
  // The file option is an ordinary tracked value option whose text holds the path.
  if (!file.name.empty()) {
    slot->file_option = file.name;
    file_option = register_value(file, path);
  }
  secrets_.push_back(Secret{option, file_option, std::move(path), std::string(info.env), slot});
  auto& registry = secret_option_registry();
  // Checked by name, so declaring the same secret on several commands lists it once.
  if (std::find(registry.begin(), registry.end(), info.name) == registry.end()) registry.emplace_back(info.name);
  return SecretOption(std::move(slot));
}

std::expected<std::optional<zz::crypto::SecretText>, CliError> SecretOption::take() const {
  // Both the value and any pending file path are reset, so a second call returns nothing.
  std::optional<zz::crypto::SecretText> taken = std::move(slot_->value);
  slot_->value.reset();
  if (slot_->file) {
    const std::string path = std::move(*slot_->file);
    slot_->file.reset();
    auto text = read_secret_file(path);
    // The read error is prefixed with the file option's name, and a file that is read replaces any
    // value.
    if (!text) return std::unexpected(CliError::from(text.error(), slot_->file_option + " "));
    taken.emplace(std::move(*text));
  }
  return taken;
}

std::vector<std::string> declared_secret_options() { return secret_option_registry(); }

std::function<void()> OptionSet::take_presence() const {
  // Names are resolved now; get_option_no_throw gives null for an unknown name, which then counts
  // as never given.
  std::vector<std::pair<CLI::Option*, const CLI::Option*>> alternatives;
  for (const auto& [option, unless] : required_unless_) {
    alternatives.emplace_back(option, command_.get_option_no_throw(unless));
  }
  // The closure captures copies of the lists, so it stays usable after this call, while the slots
  // they point to stay shared.
  return [tracked = tracked_, secrets = secrets_, alternatives = std::move(alternatives)] {
    for (const auto& [option, unless] : alternatives) {
      if (option->count() == 0 && (unless == nullptr || unless->count() == 0)) {
        throw CLI::RequiredError(option->get_name());
      }
    }
    for (const Secret& secret : secrets) {
      // Giving both a secret and its file is refused before any value is moved.
      if (secret.file != nullptr && secret.option->count() > 0 && secret.file->count() > 0) {
        throw CLI::ExcludesError(secret.option->get_name(), secret.file->get_name());
      }
    }
    for (const auto& [option, text] : tracked) text->given = option->count() > 0;
    for (const Secret& secret : secrets) {
      // Taken whether or not the command line gives the secret, so no later
      // reader of the environment finds it.
      if (!secret.env.empty()) secret.slot->value = take_secret_environment(secret.env);
      // This runs after the environment read, so a command-line value replaces the environment's.
      if (secret.option->count() > 0) secret.slot->value = zz::crypto::SecretText(std::move(secret.slot->bound));
      // The file is read when the secret is taken; it wins over the environment.
      if (secret.file != nullptr && secret.file->count() > 0) {
        secret.slot->file = secret.path->text;
        secret.slot->value.reset();
      }
    }
  };
}

std::optional<zz::crypto::SecretText> take_secret_environment(std::string_view name) {
  const std::string variable(name);
  char* value = std::getenv(variable.c_str());
  // An empty variable counts as absent and is left in the environment.
  if (value == nullptr || *value == '\0') return std::nullopt;
  zz::crypto::SecretText secret{std::string(value)};
  // The value is copied first; then the environment's own storage is overwritten and the variable
  // removed.
  zz::crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(value), std::strlen(value)));
  ::unsetenv(variable.c_str());
  return secret;
}

void wipe_parsed_secrets(CLI::App& app, std::span<const std::string_view> secret_options) {
  for (const CLI::Option* option : app.get_options()) {
    bool secret = false;
    // substr(2) drops two leading characters, so each name is expected to start with "--";
    // check_lname then compares the long name.
    for (const std::string_view name : secret_options) secret = secret || option->check_lname(std::string(name.substr(2)));
    if (!secret) continue;
    // The parser offers its results read-only; they are its own strings, and
    // are overwritten in place.
    for (std::string& result : const_cast<CLI::results_t&>(option->results())) zz::crypto::wipe(result);
  }
  // Recurses into every subcommand, whether or not it was used on this command line.
  for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    wipe_parsed_secrets(*command, secret_options);
  }
}

void wipe_secret_arguments(int argc, char** argv, std::span<const std::string_view> secret_options) {
  const auto wipe_word = [](char* word) {
    zz::crypto::wipe(std::span(reinterpret_cast<std::uint8_t*>(word), std::strlen(word)));
  };
  // Starts at 1 to skip the program name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // Everything after "--" is a plain argument.
    if (word == "--") break;
    for (const std::string_view name : secret_options) {
      // For "--name value" the next word is wiped and skipped; the bound check leaves a trailing
      // option name alone.
      if (word == name && i + 1 < argc) {
        wipe_word(argv[++i]);
        break;
      }
      // For "--name=value" only the part after the equals sign is wiped.
      if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
        wipe_word(argv[i] + name.size() + 1);
        break;
      }
    }
  }
}

}  // namespace zz::options
