// The ruleset-provenance road from the command line alone: generate a sealed
// signing key, trust its public half, sign a ruleset document, and grant a
// consent under that signed ruleset.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

using namespace zz_fixed::consent;
// The same id is put into the ruleset text and into the expected Allow line further down, so the
// grant's output is checked against the exact ruleset that was signed.
const std::string kRulesetId = "5d1f0c9e-3b7a-4e21-9c4d-8a6b2f0e1d37";

// Permits administrators to grant consent on security-relevant experiments
// with a change ticket; denies everything else.
const std::string kRuleset = R"({
  "ruleset_id": ")" + kRulesetId + R"(",
  "product_id": "vellari",
  "version": 7,
  "rules": [
    {"rule_id": "admin-with-ticket", "action": "vellari:consent.grant", "actor_type": "administrator",
     "effect": "allow",
     "facts": {"experiment_risk": {"op": "equals", "value": "security-relevant"},
               "change_ticket": {"op": "present"}}},
    {"rule_id": "otherwise-deny", "action": "vellari:consent.grant", "effect": "deny"}
  ]
})";

// Each test gets a fresh TempDir as the working directory of every run, so the relative names
// signer.key, ruleset.json, signed.json, trust.json and the state file all resolve inside it.
class ProvenanceRoad : public ::testing::Test {
 protected:
  RunResult zz(std::vector<std::string> args) {
    // Every run is pinned to kNow and gets the same passphrase variable, so keygen and the later
    // sign step see the same value.
    return run_at(kNow, args, dir_.path(), {{"VELLARI_POLICY_PASSPHRASE", "road-test passphrase"}});
  }

  // Expects a successful run and returns the first capture group of `pattern` in stdout; when
  // nothing matched, the EXPECT has already failed and an empty string is returned instead of
  // reading a capture that does not exist.
  std::string match(const RunResult& r, const std::string& pattern) {
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.out, m, std::regex(pattern))) << r.out;
    return m.size() > 1 ? m[1].str() : std::string();
  }

  // Only the experiment and the role vary between grants; the ruleset file, the trust store and
  // the change_ticket fact that the admin rule requires to be present are the same every time.
  RunResult grant(const std::string& experiment, const std::string& role) {
    return zz({"consent", "grant", "--scope", "experiment:" + experiment, "--granted-by", kAdmin, "--role", role,
               "--reason", "pen test", "--expires", "2030-01-01T01:00:00Z", "--fact", "change_ticket=CHG-9",
               "--ruleset", "signed.json", "--trust-store", "trust.json"});
  }

  TempDir dir_;
};

TEST_F(ProvenanceRoad, ASignedAndTrustedRulesetDecidesTheGrant) {
  // The public half is taken from keygen's output as the 64 lowercase hex digits between "--add "
  // and a backtick.
  const std::string public_key = match(zz({"policy", "keygen", "--out", "signer.key"}), "--add ([0-9a-f]{64})`");
  // The key is trusted before any grant, because the grant verifies signed.json against this trust
  // store.
  ASSERT_EQ(zz({"policy", "trust-key", "--trust-store", "trust.json", "--add", public_key}).status, 0);
  write_file(dir_.file("ruleset.json"), kRuleset);
  ASSERT_EQ(zz({"policy", "sign", "--in", "ruleset.json", "--signing-key", "signer.key", "--out", "signed.json"})
                .status,
            0);

  // The risk given here is what the admin rule's experiment_risk condition compares; the id is the
  // 36-character UUID printed after "created experiment".
  const std::string experiment =
      match(zz({"experiment", "create", "--tenant", kTenant, "--workspace", kWorkspace, "--name", "login-hardening",
                "--description", "d", "--owner", kAdmin, "--risk", "security-relevant", "--expires",
                "2030-02-01T00:00:00Z"}),
            "created experiment ([0-9a-f-]{36})");
  ASSERT_EQ(zz({"experiment", "start", "--experiment", experiment, "--actor", kAdmin}).status, 0);

  // The signed ruleset's deny rule decides for any other role.
  const std::string before = read_file(dir_.file("vellari.state.json"));
  // The role system does not match the admin rule's actor_type, so the grant falls through to the
  // otherwise-deny rule and exits with status 1.
  const RunResult refused = grant(experiment, "system");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "error: the policy decision presented does not permit this action \u2014 fail-closed: only Allow or Warn "
            "permit\n");
  // A refused grant must leave the state file byte for byte as it was.
  EXPECT_EQ(read_file(dir_.file("vellari.state.json")), before);

  const RunResult granted = grant(experiment, "administrator");
  ASSERT_EQ(granted.status, 0) << granted.err;
  // The Allow line names the ruleset id, its version 7 and the rule that matched.
  EXPECT_NE(granted.out.find("policy=Allow via ruleset " + kRulesetId + " v7 rule(s) [\"admin-with-ticket\"]"),
            std::string::npos)
      << granted.out;

  // A document changed after signing no longer verifies under the trusted key.
  std::string tampered = read_file(dir_.file("signed.json"));
  // The ASSERT guards that signed.json still holds the document's own spacing, which the
  // fixed-length replacement below depends on.
  const auto at = tampered.find("\"version\": 7");
  ASSERT_NE(at, std::string::npos);
  // 12 is the length of "\"version\": 7" (quote, 7 letters, quote, colon, space, digit), so the
  // replacement swaps only the digit and changes nothing else in the signed file.
  tampered.replace(at, 12, "\"version\": 8");
  write_file(dir_.file("signed.json"), tampered);
  // This snapshot is taken after the successful grant, so the comparison below shows that the
  // failed verification wrote nothing.
  const std::string granted_state = read_file(dir_.file("vellari.state.json"));
  const RunResult untrusted = grant(experiment, "administrator");
  EXPECT_EQ(untrusted.status, 1);
  EXPECT_EQ(untrusted.err,
            "error: signed policy ruleset did not verify against any trusted key: signature verification failed "
            "\u2014 an unsigned ruleset, or one signed by a key nothing has trusted, is refused outright\n");
  EXPECT_EQ(read_file(dir_.file("vellari.state.json")), granted_state);
}

}  // namespace
}  // namespace zz_e2e
