// Input files that are not what they claim to be, outputs that name another
// file of the same run, and runs that meet each other on a trust store or die
// half way through writing a file.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

using namespace std::chrono_literals;

const std::string kNow = "2025-03-01T10:00:00Z";
const std::string kPassphrase = "fern-Quiver 41!atlas";
const std::string kScope = "experiment:11111111-2222-4333-8444-555555555555";
const std::string kAdmin = "33333333-4444-4555-8666-777777777777";
const std::string kRuleset = R"({
  "ruleset_id": "5d1f0c9e-3b7a-4e21-9c4d-8a6b2f0e1d37",
  "product_id": "vellari",
  "version": 3,
  "rules": [{"rule_id": "rest", "action": "vellari:consent.grant", "effect": "deny"}]
})";

class HostileInputs : public ::testing::Test {
 protected:
  // Runs in the scratch directory with the passphrase in the environment; a
  // run that hangs is killed after ten seconds and fails the test.
  RunResult zz(std::vector<std::string> args) {
    std::vector<std::string> full = {"--now", kNow};
    full.insert(full.end(), args.begin(), args.end());
    return start(full, dir_.path(), {{"VELLARI_POLICY_PASSPHRASE", kPassphrase}}).wait_for(10s);
  }

  // Generates a key at `name`; returns its public key as printed.
  std::string keygen(const std::string& name) {
    const RunResult r = zz({"policy", "keygen", "--out", name});
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.out, m, std::regex("--add ([0-9a-f]{64})`"))) << r.out;
    return m.size() > 1 ? m[1].str() : std::string();
  }

  std::string path(const std::string& name) const { return dir_.file(name); }

  TempDir dir_;
};

TEST_F(HostileInputs, OnlyRegularFilesUpToTheCapAreRead) {
  const std::string key = keygen("signer.key");
  write_file(path("ruleset.json"), kRuleset);
  ASSERT_EQ(zz({"policy", "trust-key", "--trust-store", "trust.json", "--add", key}).status, 0);
  ASSERT_EQ(zz({"policy", "sign", "--in", "ruleset.json", "--signing-key", "signer.key", "--out", "signed.json"}).status,
            0);
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  // One byte over the cap; white space keeps it a valid document otherwise.
  write_file(path("large.json"), R"({"trusted_keys": []})" + std::string(10 * 1024 * 1024 + 1 - 20, ' '));
  const std::string state_before = read_file(path("vellari.state.json"));

  struct Input {
    std::string name;
    std::string path;
    std::string reason;
  };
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
  const std::vector<std::string> grant = {"consent", "grant", "--scope", kScope, "--granted-by", kAdmin, "--role",
                                          "administrator", "--reason", "r", "--expires", "2025-03-02T00:00:00Z"};
  const auto grant_with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = grant;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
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
        if (arg == "{}") arg = input.path;
      }
      const RunResult r = zz(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: " + use.prefix + input.path + ": " + input.reason + "\n");
    }
  }
  EXPECT_FALSE(file_exists(path("out.json")));
  EXPECT_EQ(read_file(path("vellari.state.json")), state_before);
  struct stat info{};
  ASSERT_EQ(::lstat(path("pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace zz_e2e
