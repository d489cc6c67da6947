#pragma once
// Options declared once: a subcommand names each option with its value name,
// help text, presence rule and parser, and gets back a typed handle. The
// command line only collects the option's text; the handle turns it into its
// type inside the run (after "now" is fixed, before the handler changes
// anything), in whatever order the handler asks, so a malformed value is a
// message error with exit status 1 and the first failure wins.

#include <CLI/CLI.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/cli_error.hpp"
#include "contracts/enum_table.hpp"
#include "contracts/timestamp.hpp"
#include "support/output.hpp"
#include "crypto/secret.hpp"

namespace zz::options {

// What a command may use before the state is locked and loaded.
struct PrepareContext {
  zz::contracts::Timestamp now;
  support::OutputMode mode;
};

// The part of a command that runs before the state is locked: everything that
// waits on a peer or reads a file other than the state (a fetch, a ruleset
// file), so no other run on the state waits for it. Its failure ends the run
// before the state is read.
using PrepareStep = std::function<std::expected<void, support::CliError>(const PrepareContext&)>;

// Turns one option text into its value or the option's message error. Any
// function of that shape serves (arg_parsers.hpp has the common ones; the
// syntaxes of single commands, such as criteria or scopes, are written the
// same way and passed as they are).
template <class T>
using ValueParser = std::function<std::expected<T, support::CliError>(std::string_view text)>;

// Turns every occurrence of a repeatable option, in command-line order, into
// one value (a map of facts, say) or the option's message error.
template <class T>
using ListParser = std::function<std::expected<T, support::CliError>(std::span<const std::string> texts)>;

// The value type a parser yields: T for a callable returning std::expected<T, CliError>.
template <class Parser>
using ParsedBy = typename std::invoke_result_t<Parser&, std::string_view>::value_type;

// The value type a list parser yields.
template <class Parser>
using ListParsedBy = typename std::invoke_result_t<Parser&, std::span<const std::string>>::value_type;

// How an option shows up in the help and where its text comes from.
struct OptionInfo {
  // "--tenant"; for a positional argument its value name ("ON_OFF").
  std::string_view name;
  // Shown after the option in the help; may be empty.
  std::string_view help = {};
  // Shown as the option's value; empty gives the name in capitals with
  // hyphens as underscores ("--granted-by" shows GRANTED_BY).
  std::string_view value_name = {};
  // Environment variable whose value is taken when the option is absent.
  std::string_view env = {};
  // The fixed set of values the option takes, "|"-separated ("on|off"), when
  // it has one; shell completion offers them. Empty for free values.
  std::string_view choices = {};
};

// What the command line collected for one option; filled while parsing.
struct OptionText {
  std::string text;
  std::vector<std::string> texts;
  bool given = false;
};

// An option that always has a text: a required one, or one with a default.
template <class T>
class ValueOption {
 public:
  ValueOption(std::shared_ptr<const OptionText> text, ValueParser<T> parser)
      : text_(std::move(text)), parser_(std::move(parser)) {}
  // The typed value, or the option's message error.
  [[nodiscard]] std::expected<T, support::CliError> parse() const { return parser_(text_->text); }

 private:
  std::shared_ptr<const OptionText> text_;
  ValueParser<T> parser_;
};

// An option that may be absent (on the command line and in its environment variable).
template <class T>
class MaybeOption {
 public:
  MaybeOption(std::shared_ptr<const OptionText> text, ValueParser<T> parser)
      : text_(std::move(text)), parser_(std::move(parser)) {}
  [[nodiscard]] bool given() const { return text_->given; }
  // Nothing when absent; otherwise the typed value or the option's message error.
  [[nodiscard]] std::expected<std::optional<T>, support::CliError> parse() const {
    if (!text_->given) return std::optional<T>();
    auto value = parser_(text_->text);
    if (!value) return std::unexpected(std::move(value).error());
    return std::optional<T>(std::move(*value));
  }

 private:
  std::shared_ptr<const OptionText> text_;
  ValueParser<T> parser_;
};

// A repeatable option: each occurrence takes one value; no occurrence is an empty list.
template <class T>
class ListOption {
 public:
  ListOption(std::shared_ptr<const OptionText> text, ListParser<T> parser)
      : text_(std::move(text)), parser_(std::move(parser)) {}
  [[nodiscard]] std::expected<T, support::CliError> parse() const { return parser_(text_->texts); }

 private:
  std::shared_ptr<const OptionText> text_;
  ListParser<T> parser_;
};

// An option that takes no value.
class SwitchOption {
 public:
  explicit SwitchOption(std::shared_ptr<const OptionText> text) : text_(std::move(text)) {}
  [[nodiscard]] bool is_on() const { return text_->given; }

 private:
  std::shared_ptr<const OptionText> text_;
};

// Where the value of a secret option is kept between parsing and the run.
struct SecretSlot {
  SecretSlot() = default;
  SecretSlot(const SecretSlot&) = delete;
  SecretSlot& operator=(const SecretSlot&) = delete;
  ~SecretSlot() { zz::crypto::wipe(bound); }

  // The parser's own copy of the text until parsing is over.
  std::string bound;
  // The value given on the command line, else the environment's.
  std::optional<zz::crypto::SecretText> value;
  // The option naming a file that holds the secret ("--passphrase-file"),
  // when the secret has one, and the file it named.
  std::string file_option;
  std::optional<std::string> file;
};

// An option carrying a secret (a bearer token, say) that may be absent. Its
// text is never parsed into anything else and never shown.
class SecretOption {
 public:
  SecretOption() : slot_(std::make_shared<SecretSlot>()) {}
  explicit SecretOption(std::shared_ptr<SecretSlot> slot) : slot_(std::move(slot)) {}
  // Takes the secret out: the caller owns the only copy from now on, and a
  // second take finds nothing. A file named for it is read here (see
  // read_secret_file), and wins over the environment; failing to read it is
  // the file option's message error. Nothing when the option, its file and
  // its environment variable were all absent.
  [[nodiscard]] std::expected<std::optional<zz::crypto::SecretText>, support::CliError> take() const;

 private:
  std::shared_ptr<SecretSlot> slot_;
};

// One option name as the command line takes it, and whether a value follows it.
struct DeclaredOption {
  std::string name;
  bool takes_value;
};

// The options of one subcommand, registered on its parser in declaration
// order (which is the help order). Handles stay valid after the parser is gone.
class OptionSet {
 public:
  explicit OptionSet(CLI::App& command) : command_(command) {}
  OptionSet(const OptionSet&) = delete;
  OptionSet& operator=(const OptionSet&) = delete;

  // An option that must be given (or come from its environment variable);
  // its absence is the parser's usage error (exit status 2).
  template <class Parser, class T = ParsedBy<Parser>>
  [[nodiscard]] ValueOption<T> required(const OptionInfo& info, Parser parser) {
    auto text = std::make_shared<OptionText>();
    register_value(info, text)->required();
    return ValueOption<T>(std::move(text), std::move(parser));
  }

  // An option whose absence means `default_text`, parsed like a given text
  // and shown as the default in the help.
  template <class Parser, class T = ParsedBy<Parser>>
  [[nodiscard]] ValueOption<T> defaulted(const OptionInfo& info, std::string_view default_text, Parser parser) {
    auto text = std::make_shared<OptionText>();
    text->text = default_text;
    register_value(info, text)->capture_default_str();
    return ValueOption<T>(std::move(text), std::move(parser));
  }

  // An option that may be left out.
  template <class Parser, class T = ParsedBy<Parser>>
  [[nodiscard]] MaybeOption<T> optional(const OptionInfo& info, Parser parser) {
    auto text = std::make_shared<OptionText>();
    register_value(info, text);
    return MaybeOption<T>(std::move(text), std::move(parser));
  }

  // An option that must be given unless the option named `unless` (declared
  // on this command too) is; missing both is the parser's usage error for a
  // missing required option (exit status 2). An empty `unless` makes it a
  // plainly required option whose handle has the shape of an optional one.
  template <class Parser, class T = ParsedBy<Parser>>
  [[nodiscard]] MaybeOption<T> required_unless(const OptionInfo& info, std::string_view unless, Parser parser) {
    auto text = std::make_shared<OptionText>();
    CLI::Option* option = register_value(info, text);
    if (unless.empty()) {
      option->required();
    } else {
      required_unless_.emplace_back(option, std::string(unless));
    }
    return MaybeOption<T>(std::move(text), std::move(parser));
  }

  // An option that may be given any number of times, one value each time.
  template <class Parser, class T = ListParsedBy<Parser>>
  [[nodiscard]] ListOption<T> repeatable(const OptionInfo& info, Parser parser) {
    auto text = std::make_shared<OptionText>();
    register_list(info, text);
    return ListOption<T>(std::move(text), std::move(parser));
  }

  // A required positional argument; `info.name` is its value name.
  template <class Parser, class T = ParsedBy<Parser>>
  [[nodiscard]] ValueOption<T> positional(const OptionInfo& info, Parser parser) {
    auto text = std::make_shared<OptionText>();
    register_positional(info, text);
    return ValueOption<T>(std::move(text), std::move(parser));
  }

  // An option without a value, off unless given.
  [[nodiscard]] SwitchOption flag(const OptionInfo& info);

  // An optional option whose value is a secret. When `file.name` is given,
  // a second option names a file holding the secret instead ("-" for
  // standard input); giving both is the parser's usage error. The
  // environment variable is read (and wiped from the environment) only for
  // the command the command line chose, once it has parsed, so the parser
  // never sees it; the command line wins over it. Once the command line has
  // parsed, the parser keeps no readable copy of the value.
  [[nodiscard]] SecretOption secret(const OptionInfo& info, const OptionInfo& file = {});

  // The options declared so far, in declaration order (positional arguments
  // left out).
  [[nodiscard]] const std::vector<DeclaredOption>& declared() const { return declared_; }

  // Marks which options were given; run once the command line has parsed.
  // Throws the parser's RequiredError for a required_unless option missing
  // with its alternative.
  [[nodiscard]] std::function<void()> take_presence() const;

  // Gives the command a step that runs before the state is locked (see
  // PrepareStep); the handler finds what it left through what both captured.
  void before_state(PrepareStep step) { prepare_ = std::move(step); }
  // The step given to before_state, or an empty one.
  [[nodiscard]] const PrepareStep& prepare_step() const { return prepare_; }

  // Gives the command a step that runs once the command line has chosen it,
  // while the parser is still there: a command that describes the command
  // tree itself (completion scripts, say) reads the tree through `command`.
  void when_chosen(std::function<void(const CLI::App& command)> step) { chosen_ = std::move(step); }
  // The step given to when_chosen, or an empty one.
  [[nodiscard]] const std::function<void(const CLI::App&)>& chosen_step() const { return chosen_; }

 private:
  using Text = std::shared_ptr<OptionText>;
  CLI::Option* register_value(const OptionInfo& info, const Text& text);
  void register_list(const OptionInfo& info, const Text& text);
  void register_positional(const OptionInfo& info, const Text& text);
  CLI::Option* tracked(CLI::Option* option, const Text& text);
  CLI::Option* declare(CLI::Option* option, std::string_view name, bool takes_value);

  CLI::App& command_;
  std::vector<std::pair<CLI::Option*, Text>> tracked_;
  // A secret's option, its file option (or nullptr) with the path given to
  // it, and its environment variable.
  struct Secret {
    CLI::Option* option;
    CLI::Option* file;
    Text path;
    std::string env;
    std::shared_ptr<SecretSlot> slot;
  };
  std::vector<Secret> secrets_;
  std::vector<DeclaredOption> declared_;
  PrepareStep prepare_;
  std::function<void(const CLI::App&)> chosen_;
  std::vector<std::pair<CLI::Option*, std::string>> required_unless_;
};

// The value of environment variable `name` when it is set and not empty (an
// empty one counts as unset, as it does for every other option). The value is
// overwritten with zeros in the environment and the variable removed, so no
// later reader (the parser included) finds a copy there.
[[nodiscard]] std::optional<zz::crypto::SecretText> take_secret_environment(std::string_view name);

// The names of the options declared through OptionSet::secret so far in this
// process, each once ("--policy-service-token").
[[nodiscard]] std::vector<std::string> declared_secret_options();

// Overwrites with zeros the results the parser stored for every option named
// in `secret_options`, in `app` and all its subcommands. Run once parsing is
// over, however it ended.
void wipe_parsed_secrets(CLI::App& app, std::span<const std::string_view> secret_options);

// Overwrites with zeros, in the program's own argument vector, the value of
// every occurrence of the options named in `secret_options`: the word after
// the option name, or what follows "=" in "--name=value". Run after parsing,
// so the values no longer show in the process's command line.
void wipe_secret_arguments(int argc, char** argv, std::span<const std::string_view> secret_options);

// The fixed values declared for `option` through OptionInfo::choices
// ("standard|security-relevant"), or empty.
[[nodiscard]] std::string_view option_choices(const CLI::Option& option);

// The command-line spellings of an enumeration table, "|"-separated, kept for
// the whole run: the choices of an option parsed through that table.
template <const auto& Table>
[[nodiscard]] std::string_view choices_of() {
  static const std::string text = zz::contracts::cli_choices(Table);
  return text;
}

// The value name an option shows when none is given: "--granted-by" → "GRANTED_BY".
[[nodiscard]] std::string default_value_name(std::string_view option_name);

}  // namespace zz::options
