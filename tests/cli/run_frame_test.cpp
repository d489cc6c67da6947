// The run around every command: option handling, exit statuses, and the state
// file's life cycle.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

// A state with a known seed; the rest as a fresh state writes it.
std::string seed_lines() {
  std::string out;
  // Produces the seed 0 to 31, one number per line with a four-space indent and a comma after each
  // except the last, matching the pretty form the binary writes.
  for (int i = 0; i < 32; ++i) out += "    " + std::to_string(i) + (i < 31 ? ",\n" : "\n");
  return out;
}

// These are the exact bytes written for an empty state with that seed. There is no trailing
// newline, which the first-run test also checks.
const std::string kEmptyState = "{\n  \"signing_key_seed\": [\n" + seed_lines() +
                                "  ],\n  \"chain_head\": null,\n  \"chain_sequence\": 0,\n  \"registry\": {\n"
                                "    \"experiments\": {},\n    \"flags\": {},\n    \"consents\": {},\n"
                                "    \"evaluations\": []\n  },\n  \"audit_log\": []\n}";

// Each help or version form exits with 0 and writes only to stdout; the final check shows that
// none of them creates a state file.
TEST(RunFrame, HelpAndVersionGoToStdoutWithStatusZero) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"-V"}, {"--help"}, {"-h"}, {"help"}, {"experiment", "--help"},
                                             {"help", "experiment"}}) {
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    const RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.out.empty());
  }
  EXPECT_EQ(run({"--version"}, dir.path()).out, "zozidaruva 0.1.0\n");
  EXPECT_NE(run({"--help"}, dir.path()).out.find("Vellari experiment and feature-flag platform"), std::string::npos);
  EXPECT_NE(run({"experiment", "--help"}, dir.path()).out.find("inspect"), std::string::npos);
  EXPECT_NE(run({"help", "experiment", "start"}, dir.path()).out.find("--actor UUID"), std::string::npos);
  EXPECT_NE(run({"--json", "help"}, dir.path()).out.find("Manage experiments"), std::string::npos);
  // "experiment help start" and "help experiment start" are two spellings of the same help page.
  EXPECT_EQ(run({"experiment", "help", "start"}, dir.path()).out, run({"help", "experiment", "start"}, dir.path()).out);
  EXPECT_EQ(run({"experiment", "help"}, dir.path()).status, 0);
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(RunFrame, UsageErrorsExitTwoBeforeTheStateIsRead) {
  TempDir dir;
  // A corrupt state is planted on purpose: reading it would fail with status 1, so status 2
  // together with the unchanged file shows that each usage error is caught before the state is
  // read.
  write_file(dir.file("vellari.state.json"), "not json");
  // The cases include no command, a group without a subcommand, unknown words and options, an
  // invalid UUID, surplus positional words, --state without a value, a lone 0xFF byte that is not
  // valid UTF-8, and help for an unknown topic.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"experiment"},
      {"--json"},
      {"frobnicate"},
      {"experiment", "frobnicate"},
      {"experiment", "start", "--actor", "x"},
      {"experiment", "list", "--bogus"},
      {"experiment", "list", "inspect", "--experiment", "00000000-0000-4000-8000-000000000000"},
      {"experiment", "list", "experiment", "list"},
      {"--state"},
      {"experiment", "list", "\xff"},
      {"help", "nope"},
  };
  for (const auto& args : cases) {
    std::string label;
    for (const auto& a : args) label += a + " ";
    SCOPED_TRACE(label);
    const RunResult r = run(args, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
  }
  // Without a command the help text goes to standard error.
  EXPECT_NE(run({}, dir.path()).err.find("Vellari experiment and feature-flag platform"), std::string::npos);
  EXPECT_NE(run({"experiment"}, dir.path()).err.find("create"), std::string::npos);
  EXPECT_EQ(read_file(dir.file("vellari.state.json")), "not json");
}

TEST(RunFrame, FirstRunCreatesTheStateAndLaterRunsKeepItsSeed) {
  TempDir dir;
  // The first run creates the state file even though it only lists.
  const RunResult first = run({"experiment", "list"}, dir.path());
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "");
  const std::string path = dir.file("vellari.state.json");
  ASSERT_TRUE(file_exists(path));
  EXPECT_EQ(file_mode(path), 0600u);
  const std::string content = read_file(path);
  // 26 is the length of the opening brace, newline, two spaces, the quoted key, ": [" and a
  // newline.
  EXPECT_EQ(content.substr(0, 26), "{\n  \"signing_key_seed\": [\n");
  EXPECT_NE(content.back(), '\n');
  // The state file is the only entry afterwards, so no temporary file is left behind.
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"vellari.state.json"});

  EXPECT_EQ(run({"experiment", "list"}, dir.path()).status, 0);
  // A second run rewrites the file identically, so the seed generated on the first run is kept
  // rather than regenerated.
  EXPECT_EQ(read_file(path), content);
}

TEST(RunFrame, RewritesAKnownStateByteForByteWithModeSixHundred) {
  TempDir dir;
  const std::string path = dir.file("vellari.state.json");
  // The file is planted with a trailing newline and mode 0644. Even a list command rewrites it:
  // without the newline and with mode 0600.
  write_file(path, kEmptyState + "\n");
  ::chmod(path.c_str(), 0644);
  const RunResult r = run({"experiment", "list"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path), kEmptyState);
  EXPECT_EQ(file_mode(path), 0600u);
}

TEST(RunFrame, AMinimalStateReadsWithDefaults) {
  TempDir dir;
  const std::string path = dir.file("s.json");
  // This state lacks chain_head, chain_sequence and audit_log and has an unknown member. The
  // rewrite fills in the defaults and drops future_member, giving kEmptyState exactly.
  write_file(path, "{\"registry\":{\"experiments\":{},\"flags\":{},\"consents\":{},\"evaluations\":[]},"
                   "\"signing_key_seed\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,"
                   "27,28,29,30,31],\"future_member\":{\"x\":1}}");
  const RunResult r = run({"--state", path, "experiment", "list"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path), kEmptyState);
}

TEST(RunFrame, GlobalOptionsAreAcceptedAfterSubcommandWords) {
  TempDir dir;
  // Global options may follow the subcommand words. --state is resolved against the working
  // directory, and the passphrase is never written into the state.
  const RunResult r = run({"experiment", "list", "--json", "--state", "other.json", "--now", "2025-01-01T00:00:00Z",
                           "--passphrase", "secret"},
                          dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"other.json"});
  EXPECT_EQ(read_file(dir.file("other.json")).find("secret"), std::string::npos);
}

TEST(RunFrame, BadStatesAreRefusedAndLeftUntouched) {
  const std::string seed = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31]";
  const std::string registry = "{\"experiments\":{},\"flags\":{},\"consents\":{},\"evaluations\":[]}";
  struct Case {
    std::string content;
    std::string error;
  };
  const std::string prefix = "error: state file is corrupt or from an incompatible version: ";
  // Each bad state must exit with 1, print the message, and leave the file's bytes, its mode 0644
  // and the directory listing untouched.
  const std::vector<Case> cases = {
      {"{}", prefix + "missing field `signing_key_seed`"},
      {"{\"signing_key_seed\":" + seed + "}", prefix + "missing field `registry`"},
      {"{\"signing_key_seed\":" + seed + ",\"signing_key_seed\":" + seed + ",\"registry\":" + registry + "}",
       prefix + "duplicate field `signing_key_seed`"},
      {"{\"signing_key_seed\":[1,2,3],\"registry\":" + registry + "}",
       prefix + "invalid length 3, expected an array of length 32"},
      {"{\"signing_key_seed\":" + seed.substr(0, seed.size() - 3) + "256],\"registry\":" + registry + "}",
       prefix + "invalid value: integer `256`, expected u8"},
      {"{\"signing_key_seed\":" + seed + ",\"registry\":" + registry + ",\"chain_sequence\":\"1\"}",
       prefix + "invalid type: string \"1\", expected u64"},
      {"{\"signing_key_seed\":" + seed + ",\n\"registry\": {,}}", prefix + "missing a name for object member at line 2 column 14"},
      // Escaped line breaks before the fault are no line breaks of the file.
      {"{\"note\":\"a\\nb\\nc\",\"signing_key_seed\":" + seed + ",\n\"registry\": {,}}",
       prefix + "missing a name for object member at line 2 column 14"},
      {"{\"signing_key_seed\":" + seed + ",\"registry\":{\"experiments\":{},\"flags\":{},\"consents\":{}}}",
       prefix + "missing field `evaluations`"},
      {"", prefix + "the document is empty at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    const std::string path = dir.file("vellari.state.json");
    write_file(path, c.content);
    ::chmod(path.c_str(), 0644);
    const RunResult r = run({"experiment", "list"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(read_file(path), c.content);
    EXPECT_EQ(file_mode(path), 0644u);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"vellari.state.json"});
  }
}

// Month 13 is rejected before any state work, so the directory stays empty.
TEST(RunFrame, InvalidNowFailsBeforeTheStateIsTouched) {
  TempDir dir;
  const RunResult r = run({"--now", "2025-13-01T00:00:00Z", "experiment", "list"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: --now: validation failed: invalid RFC 3339 timestamp 2025-13-01T00:00:00Z: the 'month' component "
            "could not be parsed\n");
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST(RunFrame, StateIoFailures) {
  TempDir dir;
  ::mkdir(dir.file("a-directory").c_str(), 0700);
  // A directory given as the state path is reported with the system's error text.
  RunResult r = run({"--state", "a-directory", "experiment", "list"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: reading/writing state file: Is a directory\n");

  // A missing directory: the command still runs, then the save fails.
  r = run({"--state", "missing/state.json", "experiment", "list"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: reading/writing state file: No such file or directory\n");

  // A path whose metadata cannot be read for another reason never starts afresh.
  write_file(dir.file("plain"), "x");
  // A path under a regular file fails with "Not a directory" instead of being treated as a missing
  // state and started afresh; the final listing shows nothing was created.
  r = run({"--state", "plain/state.json", "experiment", "list"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: reading/writing state file: Not a directory\n");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a-directory", "plain"}));
}

TEST(RunFrame, ASymlinkedStateKeepsItsLink) {
  TempDir dir;
  ASSERT_EQ(run({"--state", "real.json", "experiment", "list"}, dir.path()).status, 0);
  ASSERT_EQ(::symlink("real.json", dir.file("link.json").c_str()), 0);
  const std::string before = read_file(dir.file("real.json"));
  // Saving through a symlink writes to its target and keeps the link itself; the target's bytes
  // are unchanged because an unchanged state rewrites identically.
  ASSERT_EQ(run({"--state", "link.json", "experiment", "list"}, dir.path()).status, 0);
  struct stat info{};
  ASSERT_EQ(::lstat(dir.file("link.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(read_file(dir.file("real.json")), before);
}

TEST(RunFrame, ADanglingSymlinkGetsItsTargetCreated) {
  TempDir dir;
  ASSERT_EQ(::symlink("target.json", dir.file("link.json").c_str()), 0);
  // The target of a dangling link is created through the link with mode 0600, and the link stays a
  // link.
  ASSERT_EQ(run({"--state", "link.json", "experiment", "list"}, dir.path()).status, 0);
  struct stat info{};
  ASSERT_EQ(::lstat(dir.file("link.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(file_mode(dir.file("target.json")), 0600u);
}

TEST(RunFrame, TemporaryFilesOfACrashedRunAreRemoved) {
  TempDir dir;
  // Only the leftover with the 12-letter suffix is removed; the other one is kept.
  write_file(dir.file(".vellari.state.json.tmp-abcdefghijkl"), "{");
  write_file(dir.file(".vellari.state.json.tmp-other"), "kept: not one of ours");
  ASSERT_EQ(run({"experiment", "list"}, dir.path()).status, 0);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{".vellari.state.json.tmp-other", "vellari.state.json"}));
}

// Through a link in another directory the lock is taken where the state lives.
TEST(RunFrame, ALinkedStateWaitsForTheLockOfItsRealDirectory) {
  TempDir dir;
  ::mkdir(dir.file("real").c_str(), 0700);
  ::mkdir(dir.file("links").c_str(), 0700);
  ASSERT_EQ(::symlink("../real/state.json", dir.file("links/state.json").c_str()), 0);
  // An exclusive flock is held on the directory where the state really lives, not on the directory
  // that holds the link.
  const int fd = ::open(dir.file("real").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Running waiting = start({"--state", "links/state.json", "experiment", "list"}, dir.path());
  // After 300 milliseconds the run must still be waiting; only when the lock is released does it
  // finish and create the state in real/.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(waiting.still_running());
  ::flock(fd, LOCK_UN);
  ::close(fd);
  const RunResult r = waiting.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir.file("real/state.json")));
}

TEST(RunFrame, ARunWaitsWhileAnotherHoldsTheState) {
  TempDir dir;
  // Here the lock is on the working directory itself. While it is held, no state file appears, so
  // the run waits before it creates or reads the state.
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Running waiting = start({"experiment", "list"}, dir.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(waiting.still_running());
  EXPECT_FALSE(file_exists(dir.file("vellari.state.json")));
  ::flock(fd, LOCK_UN);
  ::close(fd);
  const RunResult r = waiting.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir.file("vellari.state.json")));
}

}  // namespace
}  // namespace zz_e2e
