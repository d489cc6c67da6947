/*
 * Provides a gtest fixture that runs the command-line binary through run_at, with each call in one
 * test using the fixture's temporary directory and so its state file. experiment, flag and grant
 * build on zz to create an experiment (started by default), a flag under a given experiment id,
 * and a consent. id_after pulls each new id out of the printed output, and state returns the raw
 * state file text.
 */
#pragma once
// A state with a security-relevant experiment (and a flag under it), built
// through the binary, for the consent and doctor tests.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace zz_e2e {

using namespace zz_fixed::consent;

class ConsentFixture : public ::testing::Test {
 protected:
  RunResult zz(std::vector<std::string> args, const std::string& now = kNow,
               const std::map<std::string, std::string>& env = {}) {
    // now defaults to kNow, so a test passes a time only when it needs the clock moved.
    return run_at(now, args, dir_.path(), env);
  }

  // The id a successful command printed after `prefix`.
  std::string id_after(const RunResult& r, const std::string& prefix) {
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // Matches the prefix, one space, then 36 characters of lowercase hex and dashes, the length of
    // a textual UUID.
    const std::regex pattern(prefix + " ([0-9a-f-]{36})");
    EXPECT_TRUE(std::regex_search(r.out, m, pattern)) << r.out;
    // When nothing matched, this returns an empty string after the expectations above have already
    // failed the test.
    return m.size() > 1 ? m[1].str() : std::string();
  }

  std::string experiment(const std::string& risk = "security-relevant",
                         const std::string& expires = "2030-02-01T00:00:00Z", bool start = true) {
    std::vector<std::string> args = {"experiment", "create", "--tenant", kTenant, "--workspace", kWorkspace,
                                     "--name", "login-hardening", "--description", "d", "--owner", kAdmin,
                                     "--risk", risk};
    // An empty expires leaves out --expires altogether.
    if (!expires.empty()) args.insert(args.end(), {"--expires", expires});
    const std::string id = id_after(zz(args), "created experiment");
    // With start false the experiment is left as it was created.
    if (start) EXPECT_EQ(zz({"experiment", "start", "--experiment", id, "--actor", kAdmin}).status, 0);
    return id;
  }

  std::string flag(const std::string& experiment_id, const std::string& key,
                   std::vector<std::string> extra = {"--risk", "security-relevant", "--default", "bool:false"}) {
    std::vector<std::string> args = {"flag", "create", "--experiment", experiment_id, "--tenant", kTenant,
                                     "--workspace", kWorkspace, "--key", key, "--description", "d", "--actor",
                                     kAdmin};
    // extra replaces the default risk and default-value arguments rather than adding to them.
    args.insert(args.end(), extra.begin(), extra.end());
    return id_after(zz(args), "created flag");
  }

  // A grant through the compiled-in ruleset with a change ticket.
  RunResult grant(const std::string& scope, const std::string& expires, std::vector<std::string> extra = {},
                  const std::string& now = kNow, const std::string& role = "administrator") {
    std::vector<std::string> args = {"consent", "grant", "--scope", scope, "--granted-by", kAdmin, "--role",
                                     role, "--reason", "pen test", "--expires", expires,
                                     "--fact", "change_ticket=CHG-1"};
    args.insert(args.end(), extra.begin(), extra.end());
    // now lets a test grant at an earlier clock, so the consent can already be expired by kNow.
    return zz(args, now);
  }

  std::string state() { return read_file(dir_.file("vellari.state.json")); }

  TempDir dir_;
};

}  // namespace zz_e2e
