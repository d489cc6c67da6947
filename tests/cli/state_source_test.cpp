// Where the state file comes from (--state, VELLARI_STATE, the default), and
// the note a person at a terminal gets when a run creates one.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

// Which files a run left in its directory, after `experiment list` with
// `args` before it.
TEST(StateSource, TheOptionWinsOverTheEnvironmentWhichWinsOverTheDefault) {
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"default", {}, {}, {"vellari.state.json"}},
      {"environment", {}, {{"VELLARI_STATE", "from-env.json"}}, {"from-env.json"}},
      {"empty environment counts as unset", {}, {{"VELLARI_STATE", ""}}, {"vellari.state.json"}},
      {"option", {"--state", "from-option.json"}, {}, {"from-option.json"}},
      {"option over environment", {"--state", "from-option.json"}, {{"VELLARI_STATE", "from-env.json"}},
       {"from-option.json"}},
      {"option after the subcommand over environment", {"experiment", "list", "--state=late.json"},
       {{"VELLARI_STATE", "from-env.json"}}, {"late.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    std::vector<std::string> args = c.args;
    if (args.empty() || args.front() != "experiment") args.insert(args.end(), {"experiment", "list"});
    const RunResult r = run(args, dir.path(), c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_dir(dir.path()), c.files);
  }
}

const std::string kNote = "note: created a new state file vellari.state.json with a new audit-signing key\n";

// (When standard error is no terminal, a first run prints nothing at all:
// RunFrame.FirstRunCreatesTheStateAndLaterRunsKeepItsSeed.)
TEST(NewStateNote, IsOneLineOnATerminalWhenARunCreatesTheState) {
  TempDir dir;
  TerminalRun first = run_on_terminal(binary_argv({"experiment", "list"}), dir.path());
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.output, kNote);
  // The state exists now: nothing more to say.
  TerminalRun second = run_on_terminal(binary_argv({"experiment", "list"}), dir.path());
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.output, "");

  // The path as the run was given it, from the environment too.
  TerminalRun elsewhere =
      run_on_terminal(binary_argv({"--json", "experiment", "list"}), dir.path(), {{"VELLARI_STATE", "b.json"}});
  EXPECT_EQ(elsewhere.status, 0);
  EXPECT_EQ(elsewhere.output, "note: created a new state file b.json with a new audit-signing key\n");
}

TEST(NewStateNote, IsNotGivenWhenNoStateIsCreated) {
  TempDir dir;
  // A failed command saves nothing.
  TerminalRun failed = run_on_terminal(binary_argv({"experiment", "start", "--experiment", zz_fixed::records::kUnknown,
                                                    "--actor", zz_fixed::records::kActor}),
                                       dir.path());
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.output, "error: no experiment registered under this id\n");
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

}  // namespace
}  // namespace zz_e2e
