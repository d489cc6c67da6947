#include "app/command_line.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "options/arg_parsers.hpp"
#include "commands/audit_commands.hpp"
#include "contracts/utf8.hpp"
#include "commands/consent_commands.hpp"
#include "commands/describe_commands.hpp"
#include "commands/doctor_command.hpp"
#include "commands/experiment_commands.hpp"
#include "commands/flag_commands.hpp"
#include "support/error_report.hpp"
#include "support/output.hpp"
#include "commands/policy_commands.hpp"
#include "commands/serve_command.hpp"
#include "commands/snapshot_commands.hpp"
#include "commands/state_commands.hpp"
#include "usage_error.hpp"

namespace zz::app {

using commands::CommandGroup;
using commands::SelectedCommand;
using commands::add_group;
using commands::audit_commands;
using commands::completion_command;
using commands::consent_commands;
using commands::doctor_command;
using commands::experiment_commands;
using commands::flag_commands;
using commands::manual_page_command;
using commands::policy_commands;
using commands::serve_command;
using commands::snapshot_commands;
using commands::state_commands;
using options::DeclaredOption;
using options::MaybeOption;
using options::OptionSet;
using options::SecretOption;
using options::SwitchOption;
using options::ValueOption;
using options::declared_secret_options;
using options::free_text;
using options::wipe_parsed_secrets;
using options::wipe_secret_arguments;
using support::OutputMode;
using support::flush_output;
using support::print;
using support::report_error;
namespace {

constexpr int usage_status = 2;

// Options besides the secrets whose values are wiped from the argument vector
// once parsed (a database address in --state may carry a password).
constexpr std::string_view wiped_options[] = {"--state"};

// Every top-level command, in help order; a new group is one more entry here.
constexpr const CommandGroup* command_groups[] = {
    &experiment_commands, &flag_commands,     &consent_commands, &doctor_command,     &policy_commands,
    &audit_commands,      &serve_command,     &snapshot_commands, &state_commands,    &completion_command,
    &manual_page_command};

// Help and version text on standard output; when it cannot be written the
// caller never saw it, so the run fails like any other whose output was lost.
int answer(std::string_view text) {
  auto written = print(text);
  if (written) written = flush_output();
  if (written) return 0;
  return report_error(written.error().text());
}

// The words a usage error may be about, and what it may show of them.
struct UsageWords {
  std::vector<std::string_view> words;
  UsageVocabulary vocabulary;
};

// Every command word and option name under `app`, itself included.
void collect_names(const CLI::App& app, std::vector<std::string>& names) {
  names.push_back(app.get_name());
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    collect_names(*command, names);
  }
}

UsageWords usage_words(const CLI::App& app, int argc, char** argv) {
  UsageWords usage;
  for (int i = 1; i < argc; ++i) usage.words.emplace_back(argv[i]);
  collect_names(app, usage.vocabulary.names);
  usage.vocabulary.secret_options = declared_secret_options();
  return usage;
}

int usage_error(const std::string& draft, const UsageWords& usage) {
  return report_error(render_usage_error(draft, usage.words, usage.vocabulary), usage_status,
                      usage_hints(draft, usage.words, usage.vocabulary) + "\nFor more information, try '--help'.\n");
}

// The help text of `target`, reached from the top through the words in `path`.
std::string help_text(const CLI::App& top, const CLI::App& target, const std::string& path) {
  return top.get_formatter()->make_help(&target, path, CLI::AppFormatMode::Normal);
}

// The command words around a `help` word (`help experiment create`,
// `experiment help create`), when `help` stands among the leading command
// words; global options and their values are skipped, and the first other
// option ends the command words.
std::optional<std::vector<std::string>> help_topics(std::span<const DeclaredOption> globals, int argc,
                                                    char** argv) {
  // Whether `word` is a global option, and how many words it takes up.
  const auto global_width = [globals](std::string_view word) -> int {
    for (const auto& [name, takes_value] : globals) {
      if (word == name) return takes_value ? 2 : 1;
      if (takes_value && word.starts_with(name + "=")) return 1;
    }
    return 0;
  };
  std::vector<std::string> words;
  bool asked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (const int width = global_width(word); width > 0) {
      i += width - 1;
      continue;
    }
    if (word.starts_with("-")) break;
    if (word == "help") {
      asked = true;
    } else {
      words.emplace_back(word);
    }
  }
  if (!asked) return std::nullopt;
  return words;
}

// Prints the help of the command named by `topics` (the top level when empty).
int print_help(const CLI::App& app, const std::vector<std::string>& topics, const UsageWords& usage) {
  const CLI::App* target = &app;
  std::string path = app.get_name();
  for (const std::string& name : topics) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : target->get_subcommands([](const CLI::App*) { return true; })) {
      if (sub->get_name() == name) next = sub;
    }
    if (next == nullptr) return usage_error("unrecognized subcommand '" + name + "'", usage);
    target = next;
    path += " " + name;
  }
  return answer(help_text(app, *target, path));
}

// A command (or the top level) given without the subcommand it requires: its
// help on standard error.
int missing_subcommand(const CLI::App& app) {
  const CLI::App* current = &app;
  std::string path = app.get_name();
  for (auto chosen = current->get_subcommands(); !chosen.empty(); chosen = current->get_subcommands()) {
    current = chosen.front();
    path += " " + current->get_name();
  }
  std::cerr << help_text(app, *current, path);
  return usage_status;
}

// Once parsing is over, however it ended: the parser's copies of secret
// values and the values in the argument vector are overwritten with zeros.
class ParserSecretsWipe {
 public:
  ParserSecretsWipe(CLI::App& app, int argc, char** argv)
      : app_(app), argc_(argc), argv_(argv), names_(declared_secret_options()) {
    names_.insert(names_.end(), std::begin(wiped_options), std::end(wiped_options));
  }
  ParserSecretsWipe(const ParserSecretsWipe&) = delete;
  ParserSecretsWipe& operator=(const ParserSecretsWipe&) = delete;
  ~ParserSecretsWipe() {
    const std::vector<std::string_view> names(names_.begin(), names_.end());
    wipe_parsed_secrets(app_, names);
    wipe_secret_arguments(argc_, argv_, names);
  }

 private:
  CLI::App& app_;
  int argc_;
  char** argv_;
  std::vector<std::string> names_;
};

// The global options' handles; they read what the command line gave once it
// has parsed.
struct GlobalOptionHandles {
  ValueOption<std::string> state;
  MaybeOption<std::string> now;
  SwitchOption json;
  SecretOption passphrase;
};

// Declares the global options on the top level of the command line.
GlobalOptionHandles declare_global_options(OptionSet& options) {
  return GlobalOptionHandles{
      .state = options.defaulted({.name = "--state", .help = "Path to the local state file", .env = "VELLARI_STATE"},
                                 "vellari.state.json", free_text()),
      .now = options.optional(
          {"--now",
           "Treat this RFC 3339 instant as \"now\" instead of the real clock \u2014 makes expiry and "
           "consent-window demonstrations reproducible"},
          free_text()),
      .json = options.flag({"--json", "Emit JSON instead of human-readable text"}),
      .passphrase = options.secret(
          {.name = "--passphrase",
           .help = "Passphrase protecting a sealed ruleset-signing key (`policy keygen` / `policy sign`). Prefer "
                   "the environment variable over the flag on a shared machine \u2014 both are accepted for "
                   "scriptability",
           .env = "VELLARI_POLICY_PASSPHRASE"},
          {.name = "--passphrase-file",
           .help = "File holding the passphrase (`-` reads standard input; one trailing line break is dropped), "
                   "instead of `--passphrase`; it wins over VELLARI_POLICY_PASSPHRASE",
           .value_name = "FILE"}),
  };
}

// Help and version requests as the parser answers them, with the help or
// version text written through the checked output.
int parser_answer(const CLI::App& app, const CLI::Error& request) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = app.exit(request, out, err);
  std::cerr << err.str();
  if (status != 0) return status;
  return answer(out.str());
}

}  // namespace

std::variant<int, ParsedCommandLine> parse_command_line(int argc, char** argv) {
  return parse_command_line(argc, argv, command_groups);
}

std::variant<int, ParsedCommandLine> parse_command_line(int argc, char** argv,
                                                        std::span<const CommandGroup* const> groups) {
  // Every text the tool stores or prints is UTF-8; refuse anything else up front.
  for (int i = 1; i < argc; ++i) {
    if (!zz::contracts::is_valid_utf8(argv[i])) {
      return usage_error("invalid UTF-8 was detected in argument " + std::to_string(i), UsageWords{});
    }
  }

  CLI::App app{"Vellari experiment and feature-flag platform", "zozidaruva"};
  // The program's own version flag. A subcommand may declare an option of the
  // same name (`flag evaluate --version SLUG`): the parser matches the words
  // after a subcommand against that subcommand's options first and falls
  // through to these top-level ones only for names the subcommand lacks.
  app.set_version_flag("-V,--version", "zozidaruva 0.1.0");
  // Global options are accepted after any subcommand word too.
  app.fallthrough();
  // One command per run: a second command word (`experiment list create`,
  // `experiment doctor`) is an unexpected argument, not a second command.
  app.require_subcommand(0, 1);

  ParsedCommandLine parsed;
  OptionSet global_options(app);
  const GlobalOptionHandles globals = declare_global_options(global_options);
  // Runs once the command line has parsed, before the chosen command's own.
  app.parse_complete_callback(global_options.take_presence());

  SelectedCommand selected;
  for (const CommandGroup* group : groups) add_group(app, *group, selected);
  // Listed for the help output; the `help` command itself is answered before
  // the parser would take its words for a command to run.
  app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");

  const ParserSecretsWipe wipe_secrets(app, argc, argv);
  if (argc <= 1) return missing_subcommand(app);
  const UsageWords usage = usage_words(app, argc, argv);
  if (auto topics = help_topics(global_options.declared(), argc, argv)) return print_help(app, *topics, usage);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return parser_answer(app, e);
  } catch (const CLI::CallForAllHelp& e) {
    return parser_answer(app, e);
  } catch (const CLI::CallForVersion& e) {
    return parser_answer(app, e);
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what(), usage);
  }
  if (!selected.handler && !selected.stateless) return missing_subcommand(app);
  parsed.handler = std::move(selected.handler);
  parsed.stateless = std::move(selected.stateless);
  parsed.prepare = std::move(selected.prepare);
  parsed.state = selected.state;

  // Free text: neither can fail.
  parsed.options.state_path = *globals.state.parse();
  parsed.options.now = *globals.now.parse();
  parsed.options.passphrase = globals.passphrase;
  parsed.options.mode = globals.json.is_on() ? OutputMode::Json : OutputMode::Text;
  return parsed;
}

}  // namespace zz::app
