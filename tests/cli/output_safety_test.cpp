// Output that cannot reach its reader fails the run, and text from the state
// file cannot drive the terminal.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

using namespace zz_fixed::records;
const std::string kSeed = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31]";

// Runs the binary with standard output on /dev/full (every write fails with
// ENOSPC); returns the exit status and what it wrote on standard error.
std::pair<int, std::string> run_into_full_device(const std::vector<std::string>& args, const std::string& cwd) {
  const RunResult r = start(args, cwd, {}, Stdout::FullDevice).wait();
  return {r.status, r.err};
}

// A state holding one experiment named `name` with `description`, both JSON string bodies.
std::string state_with(const std::string& name, const std::string& description) {
  return "{\"signing_key_seed\":" + kSeed + ",\"registry\":{\"experiments\":{\"" + kTenant +
         "\":{\"experiment_id\":\"" + kTenant + "\",\"tenant_id\":\"" + kTenant + "\",\"workspace_id\":\"" + kTenant +
         "\",\"name\":\"" + name + "\",\"description\":\"" + description + "\",\"owner_principal_id\":\"" + kOwner +
         "\",\"risk_level\":\"standard\",\"status\":\"draft\",\"created_at\":\"2025-01-01T00:00:00Z\","
         "\"updated_at\":\"2025-01-01T00:00:00Z\"}},\"flags\":{},\"consents\":{},\"evaluations\":[]}}";
}

TEST(OutputSafety, AnOutputThatCannotBeWrittenFailsTheRunAndSavesNothing) {
  const std::string error = "error: writing standard output: No space left on device\n";
  TempDir dir;
  // No state yet: a create whose identifier never reached the caller leaves no state behind.
  auto [status, err] = run_into_full_device({"--json", "experiment", "create", "--tenant", kTenant, "--workspace",
                                             kTenant, "--name", "lost", "--description", "", "--owner", kOwner},
                                            dir.path());
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, error);
  EXPECT_TRUE(list_dir(dir.path()).empty());

  // An existing state (written in a form no save produces) keeps its bytes and mode.
  const std::string path = dir.file("vellari.state.json");
  const std::string content = state_with("kept", "d") + "\n";
  write_file(path, content);
  ::chmod(path.c_str(), 0644);
  const std::vector<std::vector<std::string>> commands = {
      {"experiment", "start", "--experiment", kTenant, "--actor", kActor},
      {"--json", "experiment", "start", "--experiment", kTenant, "--actor", kActor},
      {"experiment", "list"},
      {"experiment", "inspect", "--experiment", kTenant},
  };
  for (const auto& args : commands) {
    std::string words;
    for (const auto& word : args) words += word + " ";
    SCOPED_TRACE(words);
    std::tie(status, err) = run_into_full_device(args, dir.path());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, error);
    EXPECT_EQ(read_file(path), content);
    EXPECT_EQ(file_mode(path), 0644u);
  }
  // The same commands with a working output do save.
  EXPECT_EQ(run({"experiment", "list"}, dir.path()).status, 0);
  EXPECT_NE(read_file(path), content);
}

TEST(OutputSafety, HelpAndVersionThatCannotBeWrittenFail) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"--help"}, {"help", "experiment"}}) {
    SCOPED_TRACE(args.front());
    const auto [status, err] = run_into_full_device(args, dir.path());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "error: writing standard output: No space left on device\n");
  }
}

TEST(OutputSafety, ControlCharactersFromTheStateAreShownEscaped) {
  TempDir dir;
  const std::string path = dir.file("vellari.state.json");
  // Clear screen, set the window title, ring the bell, break the line; a C1 control too.
  write_file(path, state_with("\\u001b[2Jx\\u001b]0;owned\\u0007\\n\\u009b", "line one\\nline two\\t\\\"quoted\\\""));
  RunResult r = run({"experiment", "list"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kTenant + "  \\u{1b}[2Jx\\u{1b}]0;owned\\u{7}\\n\\u{9b}  Standard            Draft\n");
  EXPECT_EQ(run({"experiment", "list", "--json"}, dir.path()).out, r.out);

  r = run({"experiment", "inspect", "--experiment", kTenant}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    name: \"\\u{1b}[2Jx\\u{1b}]0;owned\\u{7}\\n\\u{9b}\",\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    description: \"line one\\nline two\\t\\\"quoted\\\"\",\n"), std::string::npos) << r.out;

  // Names without control characters keep the fixed layout, multi-byte letters included.
  write_file(path, state_with("caf\\u00e9", "d"));
  EXPECT_EQ(run({"experiment", "list"}, dir.path()).out,
            kTenant + "  caf\xc3\xa9        Standard            Draft\n");
}

TEST(OutputSafety, ErrorsQuotingTheStateFileStayOnOneLine) {
  const std::string prefix = "error: state file is corrupt or from an incompatible version: ";
  struct Case {
    std::string content;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{\"signing_key_seed\":" + kSeed +
           ",\"registry\":{\"experiments\":{},\"flags\":{},\"consents\":{},\"evaluations\":[]},"
           "\"chain_sequence\":\"\\u001b[31m1\\n2\"}",
       prefix + "invalid type: string \"\\u001b[31m1\\n2\", expected u64"},
      {state_with("n", "d").replace(state_with("n", "d").find("\"standard\""), 10, "\"hi\\u001b[8mgh\\r\""),
       prefix + "unknown variant `hi\\u{1b}[8mgh\\r`, expected `standard` or `security_relevant`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    write_file(dir.file("vellari.state.json"), c.content);
    const RunResult r = run({"experiment", "list"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(read_file(dir.file("vellari.state.json")), c.content);
  }
}

}  // namespace
}  // namespace zz_e2e
