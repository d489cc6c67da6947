// Every command's help explains it: a one-line description, a help text and a
// value name for each option, the global options, and an example to copy.

#include <gtest/gtest.h>

#include <sstream>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the section under `heading` ("Options:") up to the next empty line.
std::vector<std::string> section(const std::string& help, const std::string& heading) {
  const std::vector<std::string> lines = lines_of(help);
  std::vector<std::string> body;
  bool inside = false;
  for (const std::string& line : lines) {
    if (inside && line.empty()) break;
    if (inside) body.push_back(line);
    if (line == heading) inside = true;
  }
  return body;
}

// The names in a "Subcommands:" section.
std::vector<std::string> subcommands(const std::string& help) {
  std::vector<std::string> names;
  for (const std::string& line : section(help, "Subcommands:")) {
    const std::string name = line.substr(2, line.find(' ', 2) - 2);
    if (name != "help") names.push_back(name);
  }
  return names;
}

// The column where option help texts start.
constexpr std::size_t kHelpColumn = 30;

// Checks one command's own help: `words` name it.
void check_command_help(const std::vector<std::string>& words, const std::string& cwd) {
  std::vector<std::string> args = words;
  args.emplace_back("--help");
  const RunResult r = run(args, cwd);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_FALSE(lines.front().starts_with("Usage:")) << "no description:\n" << r.out;

  const std::vector<std::string> options = section(r.out, "Options:");
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string& line = options[i];
    if (!line.starts_with("  -") || line.starts_with("  -h,--help")) continue;
    SCOPED_TRACE(line);
    const bool described_inline = line.size() > kHelpColumn && line[kHelpColumn - 1] == ' ' &&
                                  line.find_first_not_of(' ', kHelpColumn) != std::string::npos;
    const bool described_below = i + 1 < options.size() && options[i + 1].starts_with(std::string(kHelpColumn, ' '));
    EXPECT_TRUE(described_inline || described_below) << "no help text";
  }
  const std::vector<std::string> globals = section(r.out, "Global options:");
  ASSERT_FALSE(globals.empty()) << r.out;
  EXPECT_TRUE(globals.front().starts_with("  --state STATE")) << globals.front();

  // The help ends with its examples, each a command line of the program.
  std::vector<std::string> examples = section(r.out, "Examples:");
  if (examples.empty()) examples = section(r.out, "Example:");
  ASSERT_FALSE(examples.empty()) << r.out;
  EXPECT_TRUE(examples.size() <= 2);
  for (const std::string& example : examples) {
    const std::string padded = example + " ";
    EXPECT_NE(padded.find("zozidaruva "), std::string::npos) << example;
    for (const std::string& word : words) EXPECT_NE(padded.find(" " + word + " "), std::string::npos) << example;
  }
  // The parser ends every help with an empty line.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(lines[lines.size() - 2], examples.back());
}

TEST(Help, EveryCommandExplainsItselfWithAnExample) {
  TempDir dir;
  const std::vector<std::string> groups = subcommands(run({"--help"}, dir.path()).out);
  ASSERT_GE(groups.size(), 7u);
  std::size_t leaves = 0;
  for (const std::string& group : groups) {
    SCOPED_TRACE(group);
    const RunResult help = run({group, "--help"}, dir.path());
    EXPECT_FALSE(section(help.out, "Global options:").empty()) << help.out;
    const std::vector<std::string> rows = subcommands(help.out);
    if (rows.empty()) {
      check_command_help({group}, dir.path());
      ++leaves;
    }
    for (const std::string& row : rows) {
      SCOPED_TRACE(row);
      check_command_help({group, row}, dir.path());
      ++leaves;
    }
  }
  EXPECT_GE(leaves, 30u);
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

// Value names say what an option takes.
TEST(Help, ValueNamesSayWhatTheOptionTakes) {
  TempDir dir;
  const std::string create = run({"experiment", "create", "--help"}, dir.path()).out;
  for (const char* part : {"--tenant UUID", "--name SLUG", "--description TEXT", "--owner UUID", "--risk LEVEL",
                           "--expires RFC3339", "standard | security-relevant", "RFC 3339. Required for "}) {
    EXPECT_NE(create.find(part), std::string::npos) << part << "\n" << create;
  }
  const std::string start = run({"experiment", "start", "--help"}, dir.path()).out;
  EXPECT_NE(start.find("Start a draft or paused experiment"), std::string::npos) << start;
  EXPECT_NE(start.find("--experiment UUID REQUIRED"), std::string::npos) << start;
}

}  // namespace
}  // namespace zz_e2e
