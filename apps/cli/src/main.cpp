// zozidaruva: the command-line tool of the Vellari experiment and feature-flag platform.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "experiment_commands.hpp"
#include "heap_setup.hpp"
#include "run.hpp"

namespace {

using zozidaruva::CommandHandler;
using zozidaruva::GlobalOptions;

constexpr int usage_status = 2;

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) { length = 2; code = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { length = 3; code = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { length = 4; code = c & 0x07; }
    else return false;
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      code = (code << 6) | (cc & 0x3F);
    }
    const bool overlong = (length == 2 && code < 0x80) || (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

int usage_error(const std::string& message) {
  std::cerr << "error: " << message << "\n\nFor more information, try '--help'.\n";
  return usage_status;
}

// The parser's own help for a command given without its required subcommand.
int missing_subcommand(const CLI::App& app) {
  std::cerr << app.help();
  return usage_status;
}

// The command words around a `help` word (`help experiment create`,
// `experiment help create`), when `help` stands among the leading command
// words; global options and their values are skipped, and the first other
// option ends the command words.
std::optional<std::vector<std::string>> help_topics(int argc, char** argv) {
  std::vector<std::string> words;
  bool asked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--json") continue;
    if (word == "--state" || word == "--now" || word == "--passphrase") {
      ++i;
      continue;
    }
    if (word.starts_with("--state=") || word.starts_with("--now=") || word.starts_with("--passphrase=")) continue;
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
int print_help(const CLI::App& app, const std::vector<std::string>& topics) {
  const CLI::App* target = &app;
  std::string path = app.get_name();
  for (const std::string& name : topics) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : target->get_subcommands([](const CLI::App*) { return true; })) {
      if (sub->get_name() == name) next = sub;
    }
    if (next == nullptr) return usage_error("unrecognized subcommand '" + name + "'");
    target = next;
    path += " " + name;
  }
  std::cout << app.get_formatter()->make_help(target, path, CLI::AppFormatMode::Normal);
  return 0;
}

const CLI::App* chosen_leaf(const CLI::App& app) {
  const CLI::App* current = &app;
  for (;;) {
    auto chosen = current->get_subcommands();
    if (chosen.empty()) return current;
    current = chosen.front();
  }
}

}  // namespace

int main(int argc, char** argv) {
  zozidaruva::prepare_heap();
  // Every text the tool stores or prints is UTF-8; refuse anything else up front.
  for (int i = 1; i < argc; ++i) {
    if (!valid_utf8(argv[i])) return usage_error("invalid UTF-8 was detected in argument " + std::to_string(i));
  }

  CLI::App app{"Vellari experiment and feature-flag platform", "zozidaruva"};
  app.set_version_flag("-V,--version", "zozidaruva 0.1.0");
  app.fallthrough();

  GlobalOptions options;
  std::string now_text;
  std::string passphrase;
  bool json_output = false;
  app.add_option("--state", options.state_path, "Path to the local state file")->type_name("STATE")->capture_default_str();
  CLI::Option* now_option =
      app.add_option("--now", now_text,
                     "Treat this RFC 3339 instant as \"now\" instead of the real clock \u2014 makes expiry and "
                     "consent-window demonstrations reproducible")
          ->type_name("NOW");
  app.add_flag("--json", json_output, "Emit JSON instead of human-readable text");
  CLI::Option* passphrase_option =
      app.add_option("--passphrase", passphrase,
                     "Passphrase protecting a sealed ruleset-signing key (`policy keygen` / `policy sign`). Prefer "
                     "the environment variable over the flag on a shared machine \u2014 both are accepted for "
                     "scriptability")
          ->type_name("PASSPHRASE")
          ->envname("VELLARI_POLICY_PASSPHRASE");

  CommandHandler selected;
  CLI::App* experiment = zozidaruva::add_experiment_commands(app, selected);
  // Listed for the help output; the `help` command itself is answered below,
  // before the parser sees its words as commands to run.
  app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");

  if (argc <= 1) return missing_subcommand(app);
  if (auto topics = help_topics(argc, argv)) return print_help(app, *topics);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }

  if (!selected) {
    const CLI::App* leaf = chosen_leaf(app);
    if (leaf == experiment || leaf == &app) return missing_subcommand(*leaf);
    return missing_subcommand(app);
  }

  if (now_option->count() > 0) options.now = now_text;
  if (passphrase_option->count() > 0 || !passphrase.empty()) options.passphrase = passphrase;
  options.mode = json_output ? zozidaruva::OutputMode::Json : zozidaruva::OutputMode::Text;
  return zozidaruva::run_command(options, selected);
}
