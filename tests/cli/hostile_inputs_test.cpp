// Input files that are not what they claim to be, outputs that name another
// file of the same run, and runs that meet each other on a trust store or die
// half way through writing a file.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli_harness.hpp"
#include "crypto/keys.hpp"
#include "policy_test_support.hpp"

namespace zz_e2e {
namespace {

using namespace std::chrono_literals;

using zz_fixed::records::kNow;
// Given to every run started by zz as VELLARI_POLICY_PASSPHRASE, so runs within a test all see the
// same value.
const std::string kPassphrase = "fern-Quiver 41!atlas";
// Scope argument of the consent grant runs built in OnlyRegularFilesUpToTheCapAreRead.
const std::string kScope = "experiment:11111111-2222-4333-8444-555555555555";
using zz_fixed::consent::kAdmin;

// Each test gets a fresh TempDir in dir_, and runs start inside it, so the bare file names passed
// as arguments resolve there.
class HostileInputs : public ::testing::Test {
 protected:
  // Runs in the scratch directory with the passphrase in the environment; a
  // run that hangs is killed after ten seconds and fails the test.
  RunResult zz(std::vector<std::string> args) {
    // The run is started with the clock fixed at kNow; the ten-second limit turns a run that
    // blocks, for example on a FIFO, into a test failure instead of a stuck suite.
    return start_at(kNow, args, dir_.path(), {{"VELLARI_POLICY_PASSPHRASE", kPassphrase}}).wait_for(10s);
  }

  // Generates a key at `name`; returns its public key as printed.
  std::string keygen(const std::string& name) {
    // The key file lands in dir_ under `name`; the public key is taken from the run's output by
    // printed_public_key.
    return printed_public_key(zz({"policy", "keygen", "--out", name}));
  }

  // Full path for the test's own file operations; arguments passed to runs use the bare name
  // instead.
  std::string path(const std::string& name) const { return dir_.file(name); }

  // Shared by every run within one test; holds vellari.state.json once the first run has created
  // it.
  TempDir dir_;
};

// Each input option of several commands is given a FIFO, an endless device and an oversize file in
// turn; every run must fail with exit 1, print only one error line, and leave every file as it
// was.
TEST_F(HostileInputs, OnlyRegularFilesUpToTheCapAreRead) {
  const std::string key = keygen("signer.key");
  write_file(path("ruleset.json"), kDenyingRuleset);
  // trust.json and signed.json are made valid first, so that in each case below only the argument
  // replaced for {} can be at fault.
  ASSERT_EQ(zz({"policy", "trust-key", "--trust-store", "trust.json", "--add", key}).status, 0);
  ASSERT_EQ(zz({"policy", "sign", "--in", "ruleset.json", "--signing-key", "signer.key", "--out", "signed.json"}).status,
            0);
  // No process ever opens the FIFO for writing, so a run that opened it for reading in the usual
  // blocking way would wait until zz's ten-second limit.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  // One byte over the cap; white space keeps it a valid document otherwise.
  write_file(path("large.json"), R"({"trusted_keys": []})" + std::string(10 * 1024 * 1024 + 1 - 20, ' '));
  // The keygen, trust-key and sign runs above have created the state, so this text is the baseline
  // the refused runs must leave untouched.
  const std::string state_before = read_file(path("vellari.state.json"));

  struct Input {
    std::string name;
    std::string path;
    std::string reason;
  };
  // Each reason is the part of the error line after "{path}: ".
  const std::vector<Input> inputs = {
      {"FIFO without a writer", "pipe", "Not a regular file"},
      {"endless device", "/dev/zero", "Not a regular file"},
      {"file over the cap", "large.json", "larger than 10485760 bytes"},
  };
  struct Use {
    std::string name;
    std::vector<std::string> args;  // with {} for the input
    std::string prefix;             // before "{path}: {reason}"
  };
  // grant_with appends the per-case --ruleset and --trust-store pair, because which of the two
  // receives the placeholder differs between uses.
  const std::vector<std::string> grant = {"consent", "grant", "--scope", kScope, "--granted-by", kAdmin, "--role",
                                          "administrator", "--reason", "r", "--expires", "2025-03-02T00:00:00Z"};
  const auto grant_with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = grant;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // Only the --ruleset use puts the option name before the path. For example, with the FIFO it
  // expects "error: --ruleset pipe: Not a regular file". Six uses times three inputs make 18 runs.
  const std::vector<Use> uses = {
      {"trust-key --trust-store", {"policy", "trust-key", "--trust-store", "{}", "--add", key}, ""},
      {"list-trust --trust-store", {"policy", "list-trust", "--trust-store", "{}"}, ""},
      {"grant --trust-store", grant_with({"--ruleset", "signed.json", "--trust-store", "{}"}), ""},
      {"grant --ruleset", grant_with({"--ruleset", "{}", "--trust-store", "trust.json"}), "--ruleset "},
      {"sign --in", {"policy", "sign", "--in", "{}", "--signing-key", "signer.key", "--out", "out.json"}, ""},
      {"sign --signing-key", {"policy", "sign", "--in", "ruleset.json", "--signing-key", "{}", "--out", "out.json"},
       ""},
  };
  for (const Use& use : uses) {
    for (const Input& input : inputs) {
      SCOPED_TRACE(use.name + " / " + input.name);
      std::vector<std::string> args = use.args;
      for (std::string& arg : args) {
        // Every {} in a copy of the arguments is replaced, so the use's own list stays intact for
        // the next input.
        if (arg == "{}") arg = input.path;
      }
      const RunResult r = zz(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: " + use.prefix + input.path + ": " + input.reason + "\n");
    }
  }
  // No sign run wrote its output, including those whose --in or --signing-key was the refused
  // input.
  EXPECT_FALSE(file_exists(path("out.json")));
  // The state is unchanged byte for byte after all 18 refused runs.
  EXPECT_EQ(read_file(path("vellari.state.json")), state_before);
  struct stat info{};
  // lstat rather than stat, so a FIFO that had been replaced by a symlink would also fail the
  // check.
  ASSERT_EQ(::lstat(path("pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Every case names, as an output, the state file or one of the run's own inputs under some other
// spelling; each must fail with one error line, and the directory and the files' contents must
// stay exactly as before.
TEST_F(HostileInputs, AnOutputNamingTheStateOrAnInputIsRefusedBeforeAnythingIsWritten) {
  keygen("signer.key");
  write_file(path("ruleset.json"), kDenyingRuleset);
  // Creates vellari.state.json so that state-link below points at an existing file.
  ASSERT_EQ(zz({"experiment", "list"}).status, 0);
  // The relative target resolves against the link's own directory, dir_, not against the test's
  // working directory.
  ASSERT_EQ(::symlink("vellari.state.json", path("state-link").c_str()), 0);
  // A hard link shares the key file's inode under a different name, so the refusal cannot rest on
  // comparing names alone.
  ASSERT_EQ(::link(path("signer.key").c_str(), path("key-hardlink").c_str()), 0);
  // Name list and contents taken after the links exist, so any file a refused run creates or
  // changes shows up below.
  const std::vector<std::string> names_before = list_dir(dir_.path());
  const std::string state_before = read_file(path("vellari.state.json"));
  const std::string key_before = read_file(path("signer.key"));
  const std::string ruleset_before = read_file(path("ruleset.json"));

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string error;
  };
  const auto sign = [](const std::string& in, const std::string& key, const std::string& out) {
    return std::vector<std::string>{"policy", "sign", "--in", in, "--signing-key", key, "--out", out};
  };
  // The third case passes a state that does not exist yet, spelled "new.json" and "./new.json"; it
  // is still recognised as the same file, and because of the list_dir check it must not be
  // created.
  const std::vector<Case> cases = {
      {"keygen onto the state", {"policy", "keygen", "--out", "vellari.state.json"},
       "--out vellari.state.json names the state file"},
      {"keygen onto a link to the state", {"policy", "keygen", "--out", "state-link"},
       "--out state-link names the state file"},
      {"keygen onto a state not yet created", {"--state", "new.json", "policy", "keygen", "--out", "./new.json"},
       "--out ./new.json names the state file"},
      {"sign onto the state", sign("ruleset.json", "signer.key", "./vellari.state.json"),
       "--out ./vellari.state.json names the state file"},
      {"sign onto its signing key", sign("ruleset.json", "signer.key", "signer.key"),
       "--out signer.key names the same file as --signing-key"},
      {"sign onto another name of its signing key", sign("ruleset.json", "signer.key", "key-hardlink"),
       "--out key-hardlink names the same file as --signing-key"},
      {"sign onto its input", sign("ruleset.json", "signer.key", "ruleset.json"),
       "--out ruleset.json names the same file as --in"},
      {"trust store in the state", {"policy", "trust-key", "--trust-store", "vellari.state.json", "--add",
                                    std::string(64, 'a')},
       "--trust-store vellari.state.json names the state file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = zz(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
  }
  // No refused run left any new name behind, neither an output, a temporary file, nor the new.json
  // state.
  EXPECT_EQ(list_dir(dir_.path()), names_before);
  EXPECT_EQ(read_file(path("vellari.state.json")), state_before);
  EXPECT_EQ(read_file(path("signer.key")), key_before);
  EXPECT_EQ(read_file(path("ruleset.json")), ruleset_before);
}

// A run whose state cannot be saved has written no other file either, and
// printed nothing of what it would have written.
TEST_F(HostileInputs, FilesBesideTheStateAreWrittenOnlyAfterItsSave) {
  const std::string key = keygen("signer.key");
  write_file(path("ruleset.json"), kDenyingRuleset);
  // Before the loop the directory holds vellari.state.json, signer.key and ruleset.json.
  const std::vector<std::string> names_before = list_dir(dir_.path());
  struct Case {
    std::string name;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"keygen", {"policy", "keygen", "--out", "new.key"}},
      {"trust-key", {"policy", "trust-key", "--trust-store", "trust.json", "--add", key}},
      {"sign", {"policy", "sign", "--in", "ruleset.json", "--signing-key", "signer.key", "--out", "signed.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory "missing" does not exist, so the state can neither be read nor saved; it is
    // prepended to each case's arguments.
    std::vector<std::string> args = {"--state", "missing/state.json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = zz(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // All three commands fail with the same state error, so none of them printed a key, a trust
    // line or a signed result.
    EXPECT_EQ(r.err, "error: reading/writing state file: No such file or directory\n");
  }
  // Only the trust store's lock file, which stays beside it for good.
  std::vector<std::string> names_after = names_before;
  // trust-key left its lock file but no trust.json, and keygen and sign left neither new.key nor
  // signed.json.
  names_after.push_back("trust.json.lock");
  // Sorted so it compares equal to list_dir's output, which this comparison treats as being in
  // sorted order.
  std::sort(names_after.begin(), names_after.end());
  EXPECT_EQ(list_dir(dir_.path()), names_after);
}

TEST_F(HostileInputs, PathsInSuccessLinesAreShownEscaped) {
  const std::string key_name = "k\x1b[31mRED.key";
  const RunResult made = zz({"policy", "keygen", "--out", key_name});
  EXPECT_TRUE(made.out.starts_with("sealed ruleset-signing key written to k\\u{1b}[31mRED.key (0600)\n")) << made.out;
  const std::string key = printed_public_key(made);

  const std::string store = "t\x1b]0;TITLE\a.json";
  const RunResult trusted = zz({"policy", "trust-key", "--trust-store", store, "--add", key});
  EXPECT_EQ(trusted.out, "t\\u{1b}]0;TITLE\\u{7}.json now trusts 1 key(s) for ruleset signing\n");
  const RunResult listed = zz({"policy", "list-trust", "--trust-store", store});
  // Each trusted key is printed on its own line, indented two spaces, and the list ends with a
  // blank line.
  EXPECT_EQ(listed.out, "t\\u{1b}]0;TITLE\\u{7}.json trusts 1 key(s):\n  " + key + "\n\n");
  // A trust store that does not exist is reported as trusting no keys rather than as an error.
  const RunResult none = zz({"policy", "list-trust", "--trust-store", "n\x1b[2J.json"});
  EXPECT_EQ(none.out, "n\\u{1b}[2J.json trusts no keys \u2014 every signed ruleset will be refused\n");

  write_file(path("ruleset.json"), kDenyingRuleset);
  const RunResult signed_ruleset =
      zz({"policy", "sign", "--in", "ruleset.json", "--signing-key", key_name, "--out", "s\x1b[2J.json"});
  EXPECT_EQ(signed_ruleset.out, "signed ruleset written to s\\u{1b}[2J.json (signer: " + key + ")\n");
  // Across all five runs no 0x1b byte reached stdout and stderr stayed empty.
  for (const RunResult& r : {made, trusted, listed, none, signed_ruleset}) {
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

// Made in the test process rather than by a run, so the many keys the concurrency test needs cost
// no extra process each.
std::string new_public_key() { return zz::crypto::SigningKey::generate().verifying_key().to_hex(); }

// The keys in a trust store file, in stored order.
std::vector<std::string> stored_keys(const std::string& text) {
  std::vector<std::string> keys;
  // Matches any quoted string of exactly 64 lowercase hex digits; every such string in the file
  // counts, in order of appearance.
  const std::regex key("\"([0-9a-f]{64})\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it) {
    keys.push_back((*it)[1].str());
  }
  return keys;
}

// Runs adding keys to one trust store at the same time from two states keep
// every key; and runs whose states and trust stores share directories, or sit
// in each other's directories, never wait on each other for good.
TEST_F(HostileInputs, ConcurrentTrustKeyRunsKeepEveryKey) {
  // Two state directories; the layouts below place stores beside, between or across them.
  ASSERT_EQ(::mkdir(path("a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(path("b").c_str(), 0700), 0);
  struct Layout {
    std::string name;
    // For each run: its state and its trust store.
    std::vector<std::pair<std::string, std::string>> runs;
    // Trust store and how many keys it must end with.
    std::map<std::string, std::size_t> stores;
  };
  // Each layout gets 2 * 12 = 24 runs, all running at once.
  const int per_loop = 12;
  // All 24 runs, from two different states, add to one store, which must end with 24 keys.
  Layout shared{"two states, one store", {}, {{"shared.json", 2 * per_loop}}};
  Layout beside{"store beside the state", {}, {{"a/trust.json", 2 * per_loop}}};
  // A run with its state in a writes the store in b, and the reverse; each store must end with
  // exactly 12 keys.
  Layout swapped{"states and stores in swapped directories", {}, {{"a/swapped.json", per_loop}, {"b/swapped.json", per_loop}}};
  for (int i = 0; i < per_loop; ++i) {
    shared.runs.emplace_back("a/state.json", "shared.json");
    shared.runs.emplace_back("b/state.json", "shared.json");
    beside.runs.emplace_back("a/state.json", "a/trust.json");
    beside.runs.emplace_back("a/state.json", "a/trust.json");
    swapped.runs.emplace_back("a/state.json", "b/swapped.json");
    swapped.runs.emplace_back("b/state.json", "a/swapped.json");
  }
  // Every layout uses store files of its own, so key counts do not carry over from an earlier
  // layout in the same dir_.
  for (const Layout& layout : {shared, beside, swapped}) {
    SCOPED_TRACE(layout.name);
    std::vector<std::string> added;
    std::vector<Running> running;
    for (const auto& [state, store] : layout.runs) {
      added.push_back(new_public_key());
      // --now is passed explicitly because start, unlike start_at, takes no clock. All runs are
      // started before any is awaited, so they overlap.
      running.push_back(start({"--now", kNow, "--state", state, "policy", "trust-key", "--trust-store", store, "--add",
                               added.back()},
                              dir_.path()));
    }
    for (Running& run : running) {
      // A pair of runs waiting on each other forever would run into this limit and fail with a
      // non-zero status.
      const RunResult r = run.wait_for(60s);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    std::vector<std::string> kept;
    for (const auto& [store, count] : layout.stores) {
      const std::vector<std::string> keys = stored_keys(read_file(path(store)));
      EXPECT_EQ(keys.size(), count) << store;
      kept.insert(kept.end(), keys.begin(), keys.end());
    }
    std::sort(kept.begin(), kept.end());
    std::sort(added.begin(), added.end());
    // The sorted union of all stores equals the sorted added keys, so no key was lost, duplicated
    // or invented.
    EXPECT_EQ(kept, added);
  }
}

// A run killed between writing a replacement and renaming it leaves a
// temporary file; the next replacement of the same file removes it, but
// never one whose writer is still running.
TEST_F(HostileInputs, LitterOfKilledWritesIsRemovedByTheNextWriteOfTheSameFile) {
  const std::string key = keygen("signer.key");
  write_file(path("ruleset.json"), kDenyingRuleset);
  struct Kind {
    std::string name;
    std::string target;
    std::vector<std::string> args;
  };
  const std::vector<Kind> kinds = {
      {"state file", "vellari.state.json", {"experiment", "list"}},
      {"sealed key", "key.json", {"policy", "keygen", "--out", "key.json"}},
      {"signed ruleset", "signed.json",
       {"policy", "sign", "--in", "ruleset.json", "--signing-key", "signer.key", "--out", "signed.json"}},
      {"trust store", "trust.json", {"policy", "trust-key", "--trust-store", "trust.json", "--add", key}},
  };
  // dead is the id of a process that has already finished; alive is this test process, which is
  // running for certain.
  const std::string dead = std::to_string(finished_process_id());
  const std::string alive = std::to_string(::getpid());
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // Temporary names have the form ".<target>.tmp-<pid>-<twelve characters>".
    const std::string prefix = "." + kind.target + ".tmp-";
    write_file(path(prefix + dead + "-abcdefghijkl"), "a complete key nobody was shown");
    write_file(path(prefix + alive + "-abcdefghijkl"), "still being written");
    // Each command replaces its kind's target; for "state file", experiment list rewrites the
    // state that keygen created.
    const RunResult r = zz(kind.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(file_exists(path(prefix + dead + "-abcdefghijkl")));
    EXPECT_TRUE(file_exists(path(prefix + alive + "-abcdefghijkl")));
    for (const std::string& name : list_dir(dir_.path())) {
      // Besides the live writer's file, no name with the prefix remains, including the run's own
      // temporary, which was renamed into place.
      EXPECT_FALSE(name.starts_with(prefix) && name != prefix + alive + "-abcdefghijkl") << name;
    }
  }
}

}  // namespace
}  // namespace zz_e2e
