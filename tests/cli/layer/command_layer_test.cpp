// The command layer under a probe group: options declared once keep their
// text until the run parses them, and a subcommand's own option names win over
// the program's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "options/arg_parsers.hpp"
#include "app/command_line.hpp"
#include "commands/command_table.hpp"
#include "contracts/quote.hpp"

using zz::app::ParsedCommandLine;
using zz::app::parse_command_line;
using zz::commands::CommandGroup;
using zz::commands::CommandHandler;
using zz::commands::CommandResult;
using zz::commands::CommandRow;
using zz::commands::RunContext;
using zz::commands::StatelessHandler;
using zz::commands::StatelessRunContext;
using zz::options::OptionSet;
using zz::options::default_value_name;
using zz::options::free_text;
using zz::options::parse_keyword;
using zz::options::parse_risk;
using zz::options::parse_slug;
using zz::store::CliState;
using zz::store::StateUse;
using zz::support::CliError;
using zz::support::OutputMode;

namespace zz_layer {
namespace {

using zz::contracts::Slug;

// What the probe's handler saw, as text.
std::map<std::string, std::string> seen;

// The form in which the probe handlers record a failed parse in seen.
std::string error_or(const CliError& error) { return "error: " + error.text(); }

// Joins the occurrences of a repeatable option; refuses an empty one.
std::expected<std::string, CliError> join_occurrences(std::span<const std::string> texts) {
  std::string out;
  for (const std::string& text : texts) {
    // A single empty occurrence fails the whole option, even after valid ones.
    if (text.empty()) return std::unexpected(CliError::message("--fact: empty"));
    // Joined with "|", so "a=1" then "b=2" gives "a=1|b=2"; with no occurrences the result is "".
    out += (out.empty() ? "" : "|") + text;
  }
  return out;
}

// Options are declared on the OptionSet once, here; the returned handler captures their handles by
// value and parses them only when it runs.
CommandHandler declare_probe(OptionSet& options) {
  // A --version of the subcommand's own, which shadows the program's version flag for this
  // subcommand only.
  auto version =
      options.optional({"--version"}, [](std::string_view text) { return parse_slug("--version", text); });
  // When --risk is absent, "standard" is parsed, and its display name is "Standard".
  auto risk = options.defaulted({"--risk", "standard | security-relevant"}, "standard", parse_risk);
  // The fourth field names ZZ_PROBE_URL, whose value is used when --url is absent.
  auto url = options.optional({"--url", "", "", "ZZ_PROBE_URL"}, free_text());
  // All occurrences reach join_occurrences together, in command-line order.
  auto facts = options.repeatable({"--fact", "", "KEY=VALUE"}, join_occurrences);
  auto explain = options.flag({"--explain"});
  // A required positional: leaving it out makes the parser return status 2.
  auto state = options.positional({"ON_OFF", "on | off"}, free_text());
  return [=](RunContext&) -> CommandResult {
    // Cleared so that entries from an earlier run cannot remain in the result.
    seen.clear();
    auto v = version.parse();
    // Three outcomes: a parse error recorded as text, "absent" for no value, or the slug itself.
    seen["version"] = !v ? error_or(v.error()) : *v ? (*v)->as_str() : "absent";
    auto r = risk.parse();
    seen["risk"] = r ? std::string(zz::labs::display_name(*r)) : error_or(r.error());
    // Unlike version, risk and facts, url and state go through ZZ_TRY instead of having an error
    // recorded as text.
    const auto u = ZZ_TRY(url.parse());
    seen["url"] = u ? *u : "absent";
    auto f = facts.parse();
    seen["facts"] = f ? *f : error_or(f.error());
    seen["explain"] = explain.is_on() ? "on" : "off";
    seen["state"] = ZZ_TRY(state.parse());
    return {};
  };
}

// Declares no options, so a --version after "plain" falls to the program's own flag.
CommandHandler declare_plain(OptionSet&) {
  return [](RunContext&) -> CommandResult {
    seen = {{"plain", "ran"}};
    return {};
  };
}

CommandHandler declare_secretive(OptionSet& options) {
  // The secret comes from --token, from ZZ_PROBE_TOKEN, or from the file named by --token-file;
  // giving both options is a usage error.
  auto token = options.secret({.name = "--token", .env = "ZZ_PROBE_TOKEN"}, {.name = "--token-file"});
  return [=](RunContext&) -> CommandResult {
    auto taken = token.take();
    // Same three outcomes as version: error text, "absent", or the secret's text.
    seen = {{"token", !taken ? error_or(taken.error()) : *taken ? std::string((*taken)->view()) : "absent"}};
    return {};
  };
}

// The three subcommands of group "test".
constexpr CommandRow probe_rows[] = {
    {"probe", "", declare_probe}, {"plain", "", declare_plain}, {"secretive", "", declare_secretive}};
const CommandGroup probe_group{"test", "A group for tests", probe_rows};
CommandHandler declare_solo(OptionSet& options) {
  auto note = options.optional({"--note"}, free_text());
  return [=](RunContext&) -> CommandResult {
    const auto text = ZZ_TRY(note.parse());
    seen = {{"solo", text.value_or("none")}};
    return {};
  };
}

// An empty row list plus a handler of its own make "solo" a command that runs without a
// subcommand.
const CommandGroup solo_command{"solo", "A command without subcommands", {}, declare_solo};
StatelessHandler declare_outside(OptionSet& options) {
  auto note = options.optional({"--note"}, free_text());
  return [=](StatelessRunContext& ctx) -> CommandResult {
    const auto text = ZZ_TRY(note.parse());
    seen = {{"outside", text.value_or("none")}, {"state_path", ctx.state_path}};
    return {};
  };
}
// No stateful declarer, only a stateless one, so parsing yields a stateless handler and
// StateUse::None.
const CommandGroup outside_command{"outside", "A command outside the state run", {}, nullptr, declare_outside};
const CommandGroup* const probe_groups[] = {&probe_group, &solo_command, &outside_command};

// The command line of `words` after the program name, over `groups`.
std::variant<int, ParsedCommandLine> parse_words(std::vector<std::string> words,
                                                 std::span<const CommandGroup* const> groups) {
  // argv[0] is a program name; storage must outlive argv, whose entries point into its strings.
  std::vector<std::string> storage = {"zozidaruva"};
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& word : storage) argv.push_back(word.data());
  // Null-terminated like the argv that main receives.
  argv.push_back(nullptr);
  // Holds an int exit status when the parser ends the run itself (version, usage error);
  // otherwise, the parsed line.
  return parse_command_line(static_cast<int>(storage.size()), argv.data(), groups);
}

// Parses `words` after the program name; the handler's observations, or the
// parser's exit status as "status N".
std::map<std::string, std::string> parse_and_run(std::vector<std::string> words) {
  auto parsed = parse_words(std::move(words), probe_groups);
  // For example, the words {"test"} give {{"status", "2"}}.
  if (const int* status = std::get_if<int>(&parsed)) return {{"status", std::to_string(*status)}};
  auto& chosen = std::get<ParsedCommandLine>(parsed);
  seen.clear();
  // Exactly one of the two handlers is chosen.
  if (chosen.stateless) {
    // A parse that set both handlers is reported as a marker instead of running either one.
    if (chosen.handler) return {{"both", "set"}};
    StatelessRunContext ctx{chosen.options.state_path, std::nullopt, OutputMode::Text};
    if (auto done = chosen.stateless(ctx); !done) seen["failed"] = done.error().text();
    return seen;
  }
  // The stateful handler gets a fresh in-memory state, so no file is read or written.
  CliState state = CliState::fresh();
  RunContext ctx{state, zz::contracts::Timestamp::now(), OutputMode::Text, std::nullopt};
  if (auto done = chosen.handler(ctx); !done) seen["failed"] = done.error().text();
  return seen;
}

TEST(CommandLayer, ACommandOutsideTheStateRunGetsItsOwnHandler) {
  auto r = parse_and_run({"--state", "elsewhere.json", "outside", "--note", "hi"});
  EXPECT_EQ(r, (std::map<std::string, std::string>{{"outside", "hi"}, {"state_path", "elsewhere.json"}}));
  r = parse_and_run({"solo"});
  EXPECT_EQ(r, (std::map<std::string, std::string>{{"solo", "none"}}));
}

// The fourth field is a stateless declarer and the fifth the state use; a row without the fifth
// field reports LoadOrCreate.
constexpr CommandRow state_use_rows[] = {
    {"default", "", declare_plain},
    {"reads", "", declare_plain, nullptr, StateUse::ReadExisting},
    {"replaces", "", declare_plain, nullptr, StateUse::Replace},
    {"outside", "", nullptr, declare_outside},
};
const CommandGroup state_use_group{"uses", "Rows that declare their state use", state_use_rows};

TEST(CommandLayer, EachRowDeclaresHowItUsesTheState) {
  const CommandGroup* const groups[] = {&state_use_group, &solo_command, &outside_command};
  const std::pair<std::vector<std::string>, StateUse> cases[] = {
      {{"uses", "default"}, StateUse::LoadOrCreate}, {{"uses", "reads"}, StateUse::ReadExisting},
      {{"uses", "replaces"}, StateUse::Replace},     {{"uses", "outside"}, StateUse::None},
      {{"solo"}, StateUse::LoadOrCreate},            {{"outside"}, StateUse::None},
  };
  for (const auto& [words, use] : cases) {
    SCOPED_TRACE(words.back());
    auto parsed = parse_words(words, groups);
    ASSERT_TRUE(std::holds_alternative<ParsedCommandLine>(parsed));
    const auto& chosen = std::get<ParsedCommandLine>(parsed);
    EXPECT_EQ(chosen.state, use);
    // Exactly one of the two handlers is set: the stateless one when and only when the use is
    // None.
    EXPECT_EQ(static_cast<bool>(chosen.stateless), use == StateUse::None);
    EXPECT_EQ(static_cast<bool>(chosen.handler), use != StateUse::None);
  }
}

TEST(CommandLayer, ASubcommandsOwnVersionOptionTakesItsValue) {
  auto r = parse_and_run({"test", "probe", "--version", "1-2-3", "on"});
  EXPECT_EQ(r["version"], "1-2-3");
  EXPECT_EQ(r["state"], "on");
  // The = form works, and so does placing the option after the positional.
  r = parse_and_run({"test", "probe", "on", "--version=2-0"});
  EXPECT_EQ(r["version"], "2-0");
  // Malformed values pass the parser and fail in the run with the option's message.
  r = parse_and_run({"test", "probe", "--version", "1.2.3", "on"});
  EXPECT_EQ(r["version"],
            "error: --version: invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens");

  // Where the subcommand has no such option, the program's own flag answers.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"-V"}, {"--version"}, {"test", "plain", "--version"}, {"test", "probe", "on", "-V"}}) {
    SCOPED_TRACE(words.back());
    EXPECT_EQ(parse_and_run(words), (std::map<std::string, std::string>{{"status", "0"}}));
  }
  // probe's --version requires a value, so a bare --version at the end is a usage error.
  EXPECT_EQ(parse_and_run({"test", "probe", "on", "--version"})["status"], "2");
}

TEST(CommandLayer, OptionHandlesGiveDefaultsAbsenceRepeatsAndSwitches) {
  auto r = parse_and_run({"test", "probe", "off"});
  EXPECT_EQ(r, (std::map<std::string, std::string>{{"version", "absent"},
                                                   {"risk", "Standard"},
                                                   {"url", "absent"},
                                                   {"facts", ""},
                                                   {"explain", "off"},
                                                   {"state", "off"}}));
  // Options may come before and after the positional, and repeats gather in order; parse_risk
  // accepts the underscore spelling here.
  r = parse_and_run({"test", "probe", "--fact", "a=1", "on", "--explain", "--fact", "b=2", "--risk", "security_relevant"});
  EXPECT_EQ(r["facts"], "a=1|b=2");
  EXPECT_EQ(r["explain"], "on");
  EXPECT_EQ(r["risk"], "SecurityRelevant");
  EXPECT_EQ(parse_and_run({"test", "probe", "--fact", "", "on"})["facts"], "error: --fact: empty");
  // The refused text is quoted in the error.
  EXPECT_EQ(parse_and_run({"test", "probe", "--risk", "high", "on"})["risk"],
            "error: --risk must be standard|security-relevant, got \"high\"");
  // A missing positional argument is the parser's usage error.
  EXPECT_EQ(parse_and_run({"test", "probe"})["status"], "2");
}

TEST(CommandLayer, GroupsNeedASubcommandAndASingleCommandRunsItself) {
  EXPECT_EQ(parse_and_run({"solo"}), (std::map<std::string, std::string>{{"solo", "none"}}));
  EXPECT_EQ(parse_and_run({"solo", "--note", "n"}), (std::map<std::string, std::string>{{"solo", "n"}}));
  EXPECT_EQ(parse_and_run({"test", "plain"}), (std::map<std::string, std::string>{{"plain", "ran"}}));
  // A group without a subcommand, or with a command name that is not one of its rows, is a usage
  // error.
  EXPECT_EQ(parse_and_run({"test"})["status"], "2");
  EXPECT_EQ(parse_and_run({"test", "solo"})["status"], "2");
}

TEST(CommandLayer, AnEnvironmentVariableStandsInForAnAbsentOption) {
  ::setenv("ZZ_PROBE_URL", "http://from-env", 1);
  EXPECT_EQ(parse_and_run({"test", "probe", "on"})["url"], "http://from-env");
  // A value on the command line takes precedence over the variable.
  EXPECT_EQ(parse_and_run({"test", "probe", "on", "--url", "http://given"})["url"], "http://given");
  ::unsetenv("ZZ_PROBE_URL");
  EXPECT_EQ(parse_and_run({"test", "probe", "on"})["url"], "absent");
}

// A secret's variable is taken (and gone from the environment) only when the
// command that declares it runs; the command line wins over it.
TEST(CommandLayer, ASecretsVariableIsTakenOnlyByItsOwnCommand) {
  ::setenv("ZZ_PROBE_TOKEN", "from-env", 1);
  // plain does not declare the secret, so it leaves the variable in place.
  EXPECT_EQ(parse_and_run({"test", "plain"}), (std::map<std::string, std::string>{{"plain", "ran"}}));
  ASSERT_NE(std::getenv("ZZ_PROBE_TOKEN"), nullptr);
  EXPECT_EQ(parse_and_run({"test", "secretive"})["token"], "from-env");
  // Taking the secret removes its variable from the environment.
  EXPECT_EQ(std::getenv("ZZ_PROBE_TOKEN"), nullptr);

  ::setenv("ZZ_PROBE_TOKEN", "from-env", 1);
  EXPECT_EQ(parse_and_run({"test", "secretive", "--token", "given"})["token"], "given");
  // The variable is removed even when the command line supplied the value.
  EXPECT_EQ(std::getenv("ZZ_PROBE_TOKEN"), nullptr);
  EXPECT_EQ(parse_and_run({"test", "secretive"})["token"], "absent");
  // A --token-file that cannot be read fails in the run, with the path and the system error.
  EXPECT_EQ(parse_and_run({"test", "secretive", "--token-file", "/nonexistent/token"})["token"],
            "error: --token-file /nonexistent/token: No such file or directory");
  // Both sources at once are refused by the parser.
  EXPECT_EQ(parse_and_run({"test", "secretive", "--token", "x", "--token-file", "/nonexistent/token"})["status"], "2");
}

TEST(CommandLayer, ValueNamesAreOptionNamesInCapitals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--tenant", "TENANT"}, {"--granted-by", "GRANTED_BY"}, {"--policy-service-url", "POLICY_SERVICE_URL"}};
  // Leading dashes are dropped, letters are upper-cased and hyphens become underscores.
  for (const auto& [name, value_name] : cases) EXPECT_EQ(default_value_name(name), value_name);
}

TEST(CommandLayer, KeywordParsersAreExactAndQuoteTheRefusedText) {
  enum class Tier { Production, Staging };
  const auto parse = [](std::string_view text) {
    // Matching is exact and case-sensitive, with no trimming; a refused text is quoted after the
    // given prefix.
    return parse_keyword<Tier>({{"production", Tier::Production}, {"staging", Tier::Staging}},
                               "--environment: unknown tier ", text);
  };
  EXPECT_EQ(parse("staging").value(), Tier::Staging);
  EXPECT_EQ(parse("Staging").error().text(), "--environment: unknown tier \"Staging\"");
  EXPECT_EQ(parse(" production").error().text(), "--environment: unknown tier \" production\"");
}

}  // namespace
}  // namespace zz_layer
