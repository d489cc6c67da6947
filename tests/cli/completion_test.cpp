// The completion scripts: each loads in its shell, needs no state, and
// completes command words, options and fixed values from the command tables.

#include <unistd.h>

#include <chrono>
#include <iostream>

#include <gtest/gtest.h>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

// The path of `program` on the search path, or empty.
std::string on_path(const std::string& program) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/" + program;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

TEST(Completion, EachShellsScriptLoadsInThatShell) {
  struct Case {
    std::string shell;
    std::vector<std::string> check;  // after the shell's path; the script's path follows
    std::string first_line;
  };
  const std::vector<Case> cases = {
      {"bash", {"-n"}, "# bash completion for zozidaruva, generated from its command tables"},
      {"zsh", {"-n"}, "#compdef zozidaruva"},
      {"fish", {"--no-execute"}, "# fish completion for zozidaruva, generated from its command tables"},
  };
  TempDir dir;
  std::vector<std::string> scripts;
  for (const Case& c : cases) {
    const RunResult script = run({"completion", c.shell}, dir.path());
    EXPECT_EQ(script.status, 0) << script.err;
    EXPECT_EQ(script.err, "");
    scripts.push_back(script.out);
  }
  // No state was read or created.
  EXPECT_TRUE(list_dir(dir.path()).empty());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.shell);
    const std::string& script = scripts[i];
    EXPECT_EQ(script.substr(0, script.find('\n')), c.first_line);
    const std::string shell = on_path(c.shell);
    if (shell.empty()) {
      std::cout << c.shell << " is not installed: its script is not loaded\n";
      continue;
    }
    const std::string file = dir.file("script." + c.shell);
    write_file(file, script);
    std::vector<std::string> argv = {shell};
    argv.insert(argv.end(), c.check.begin(), c.check.end());
    argv.push_back(file);
    const RunResult checked = zz_test::start_program(argv, dir.path()).wait_for(std::chrono::seconds(60));
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "");
  }
}

TEST(Completion, BashCompletesWordsOptionsAndFixedValues) {
  TempDir dir;
  const RunResult script = run({"completion", "bash"}, dir.path());
  ASSERT_EQ(script.status, 0) << script.err;
  const std::string file = dir.file("zozidaruva.bash");
  write_file(file, script.out);
  struct Case {
    std::string line;  // the words before the one completed, and its start
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"zozidaruva exp", "experiment"},
      {"zozidaruva flag kill-switch ''", "on off"},
      {"zozidaruva experiment create --r", "--risk"},
      {"zozidaruva experiment create --risk ''", "standard security-relevant"},
      {"zozidaruva --state s.json flag evaluate --environment st", "staging"},
      {"zozidaruva consent grant --role fed", "federation-peer"},
      {"zozidaruva flag list --ou", "--output"},
      {"zozidaruva flag list --js", "--json"},
      {"zozidaruva completion ''", "bash zsh fish"},
      {"zozidaruva policy sign --in zozidaruva.b", "zozidaruva.bash"},
  };
  std::string program = "source " + file + "\n";
  program += "t() { COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _zozidaruva; "
             "echo \"${COMPREPLY[*]}\"; }\n";
  for (const Case& c : cases) program += "t " + c.line + "\n";
  const RunResult completed = zz_test::start_program({on_path("bash"), "-c", program}, dir.path()).wait_for(std::chrono::seconds(60));
  ASSERT_EQ(completed.status, 0) << completed.err;
  std::string expected;
  for (const Case& c : cases) expected += c.expected + "\n";
  EXPECT_EQ(completed.out, expected);
}

TEST(Completion, AnUnknownShellIsRefused) {
  TempDir dir;
  const RunResult r = run({"completion", "tcsh"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: completion: the shell must be bash|zsh|fish, got \"tcsh\"\n");
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

}  // namespace
}  // namespace zz_e2e
