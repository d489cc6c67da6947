// The consent command group end to end, through each of its ruleset sources.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "consent_test_support.hpp"
#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "crypto/keys.hpp"
#include "crypto/signed_envelope.hpp"
#include "test_support/json_text.hpp"
#include "labs/consent_policy.hpp"
#include "policy/signed_ruleset.hpp"
#include "policy_bundle/verify_bundle.hpp"
#include "test_support/service_process.hpp"
#include "service_support.hpp"

namespace zz_e2e {
namespace {

namespace json = zz::contracts::json;
using zz::contracts::Timestamp;

const std::string kDefaultRuleset = "6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36";
const std::string kNotPermitting =
    "error: the policy decision presented does not permit this action \u2014 fail-closed: only Allow or Warn permit\n";

using zz_test::write_sorted_text;

// The compiled-in ruleset under another id and version, so a test can tell
// which source decided.
zz::policy::PolicyRuleset marked_ruleset(const std::string& id, std::uint64_t version) {
  auto ruleset = zz::labs::default_consent_ruleset();
  EXPECT_TRUE(ruleset.has_value());
  ruleset->ruleset_id = *zz::contracts::PolicyId::from_str(id);
  ruleset->version = version;
  return *ruleset;
}

class ConsentCommands : public ConsentFixture {};

TEST_F(ConsentCommands, GrantListRevokeWithTheCompiledInRuleset) {
  const std::string exp = experiment();
  const RunResult granted = grant("experiment:" + exp, "2030-01-01T01:00:00Z", {"--explain"});
  ASSERT_EQ(granted.status, 0) << granted.err;
  const std::string short_exp = exp.substr(0, 8);
  const std::regex expected(
      "policy: Allow \\(permits=true\\) from ruleset " + kDefaultRuleset + " v1 \\[compiled-in default\\]\n"
      "policy: matched rules: administrator-grant-with-change-ticket\n"
      "policy: matched rule \"administrator-grant-with-change-ticket\" \\(administrator, change ticket on record\\) in "
      "ruleset " + kDefaultRuleset + " v1 for action vellari:consent.grant\n"
      "granted consent ([0-9a-f-]{36}) scope=Experiment\\(ExperimentId\\(" + short_exp +
      "\u2026\\)\\) expires=2030-01-01T01:00:00Z policy=Allow via ruleset " + kDefaultRuleset +
      " v1 rule\\(s\\) \\[\"administrator-grant-with-change-ticket\"\\]\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(granted.out, m, expected)) << granted.out;
  const std::string consent = m[1].str();
  EXPECT_EQ(granted.err, "");

  // JSON: no explain lines, members in key order.
  const std::string flag_id = flag(exp, "mfa-step-up");
  const RunResult js = grant("flag:" + flag_id, "2030-01-01T02:00:00Z", {"--explain", "--json"}, kNow, "system");
  ASSERT_EQ(js.status, 0) << js.err;
  const std::regex json_line(
      "\\{\"consent_id\":\"([0-9a-f-]{36})\",\"policy_decision\":\"Allow\",\"policy_decision_id\":\"[0-9a-f-]{36}\","
      "\"policy_matched_rule_ids\":\\[\"system-grant-with-change-ticket\"\\],\"policy_ruleset_id\":\"" +
      kDefaultRuleset + "\",\"policy_ruleset_version\":1\\}\n");
  ASSERT_TRUE(std::regex_match(js.out, m, json_line)) << js.out;
  const std::string flag_consent = m[1].str();
  const std::string state_text = state();
  EXPECT_NE(state_text.find("\"granted_by_role\": \"system\""), std::string::npos);

  const RunResult revoked = zz({"consent", "revoke", "--consent", consent, "--by", kAdmin, "--role", "administrator"},
                               "2030-01-01T00:30:00Z");
  ASSERT_EQ(revoked.status, 0) << revoked.err;
  EXPECT_EQ(revoked.out, "revoked consent " + consent + "\n");
  const RunResult revoked_json =
      zz({"--json", "consent", "revoke", "--consent", flag_consent, "--by", kAdmin, "--role", "system"},
         "2030-01-01T00:30:00Z");
  EXPECT_EQ(revoked_json.out, "{}\n");

  const std::string before = state();
  const RunResult again =
      zz({"consent", "revoke", "--consent", consent, "--by", kAdmin, "--role", "system"}, "2030-01-01T00:40:00Z");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: consent has already been revoked\n");
  EXPECT_EQ(state(), before);

  // A third, still active consent; the list is in consent id order.
  const std::string active = id_after(grant("experiment:" + exp, "2030-01-01T03:00:00Z"), "granted consent");
  const RunResult listed = zz({"consent", "list"}, "2030-01-01T00:45:00Z");
  ASSERT_EQ(listed.status, 0);
  struct Line {
    std::string id, scope, active, expires, revoked, rule;
  };
  std::vector<Line> lines = {
      {consent, "Experiment(ExperimentId(" + short_exp + "\u2026))", "false", "2030-01-01T01:00:00Z", "true",
       "administrator-grant-with-change-ticket"},
      {flag_consent, "Flag(FlagId(" + flag_id.substr(0, 8) + "\u2026))", "false", "2030-01-01T02:00:00Z", "true",
       "system-grant-with-change-ticket"},
      {active, "Experiment(ExperimentId(" + short_exp + "\u2026))", "true", "2030-01-01T03:00:00Z", "false",
       "administrator-grant-with-change-ticket"},
  };
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.id < b.id; });
  std::string expected_list;
  for (const Line& l : lines) {
    expected_list += l.id + "  scope=" + l.scope + "  active_now=" + l.active + "  expires=" + l.expires +
                     "  revoked=" + l.revoked + "\n    policy provenance: ruleset " + kDefaultRuleset +
                     " v1, matched [\"" + l.rule + "\"]\n";
  }
  EXPECT_EQ(listed.out, expected_list);
  EXPECT_EQ(zz({"--json", "consent", "list"}, "2030-01-01T00:45:00Z").out, expected_list);
}

TEST_F(ConsentCommands, BadInputIsRefusedAndChangesNothing) {
  const std::string exp = experiment();
  const std::string standard = experiment("standard", "2030-06-01T00:00:00Z");
  const std::string unknown = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  const std::string explain_refused =
      "policy: NotApplicable (permits=false) from ruleset " + kDefaultRuleset + " v1 [compiled-in default]\n"
      "policy: matched rules: none (no rule matched)\n"
      "policy: no rule in ruleset " + kDefaultRuleset + " v1 matched action vellari:consent.grant for this input\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;  // after `consent`
    std::string out;
    std::string err;
  };
  auto grant_args = [&](std::vector<std::string> extra, const std::string& expires = "2030-01-01T01:00:00Z") {
    std::vector<std::string> args = {"grant", "--granted-by", kAdmin, "--reason", "r", "--expires", expires};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const std::string scope = "experiment:" + exp;
  const std::vector<Case> cases = {
      {"scope without colon", grant_args({"--scope", "nope", "--role", "administrator"}), "",
       "error: scope must be 'experiment:<id>' or 'flag:<id>', got \"nope\"\n"},
      {"scope with a bad id", grant_args({"--scope", "flag:xyz", "--role", "administrator"}), "",
       "error: scope: not a valid UUID: \"xyz\"\n"},
      {"scope tag", grant_args({"--scope", "team:1", "--role", "administrator"}), "",
       "error: unknown scope tag \"team\"\n"},
      {"role keyword", grant_args({"--scope", scope, "--role", "Administrator"}), "",
       "error: --role: unknown actor type \"Administrator\"\n"},
      {"fact without =", grant_args({"--scope", scope, "--role", "administrator", "--fact", "ticket"}), "",
       "error: --fact must be key=value, got \"ticket\"\n"},
      {"duplicate fact", grant_args({"--scope", scope, "--role", "administrator", "--fact", "a=1", "--fact", "a=2"}),
       "", "error: --fact: duplicate key \"a\"\n"},
      {"context empty key", grant_args({"--scope", scope, "--role", "administrator", "--context", " =x"}), "",
       "error: --context: empty key in \" =x\"\n"},
      {"derived fact", grant_args({"--scope", scope, "--role", "administrator", "--fact", "experiment_risk=x"}), "",
       "error: policy fact \"experiment_risk\" is derived by the engine from its own records and cannot be supplied "
       "by the caller \u2014 an operator who could set it would be declaring the policy answer, not being subject to "
       "it\n"},
      {"no change ticket", grant_args({"--scope", scope, "--role", "administrator", "--explain"}), explain_refused,
       kNotPermitting},
      {"unauthorised role", grant_args({"--scope", scope, "--role", "user", "--fact", "change_ticket=C"}), "",
       "error: the granting/revoking principal's role is not authorised to act on security-relevant consent \u2014 "
       "administrator or system only\n"},
      {"window over a day",
       grant_args({"--scope", scope, "--role", "administrator", "--fact", "change_ticket=C"}, "2030-01-02T00:00:01Z"),
       "", kNotPermitting},
      {"standard experiment",
       grant_args({"--scope", "experiment:" + standard, "--role", "administrator", "--fact", "change_ticket=C"}), "",
       kNotPermitting},
      {"beyond the experiment's expiry",
       {"grant", "--granted-by", kAdmin, "--reason", "r", "--expires", "2030-01-01T01:00:00Z", "--scope", scope,
        "--role", "administrator", "--fact", "change_ticket=C"},
       "", ""},  // replaced below with a short-lived experiment
      {"unknown flag", grant_args({"--scope", "flag:" + unknown, "--role", "administrator"}), "",
       "error: not found\n"},
      {"unknown experiment", grant_args({"--scope", "experiment:" + unknown, "--role", "administrator"}), "",
       "error: not found\n"},
      {"revoke unknown", {"revoke", "--consent", unknown, "--by", kAdmin, "--role", "system"}, "",
       "error: no consent registered under this id\n"},
      {"revoke by a device", {"revoke", "--consent", unknown, "--by", kAdmin, "--role", "device"}, "",
       "error: the granting/revoking principal's role is not authorised to act on security-relevant consent \u2014 "
       "administrator or system only\n"},
      {"--ruleset without --trust-store",
       grant_args({"--scope", scope, "--role", "administrator", "--ruleset", dir_.file("missing.json")}), "",
       "error: --ruleset requires --trust-store \u2014 a signed ruleset is verified against explicitly trusted keys, "
       "never accepted on structure or a signature alone\n"},
      {"unreadable ruleset",
       grant_args({"--scope", scope, "--role", "administrator", "--ruleset", dir_.file("missing.json"),
                   "--trust-store", dir_.file("trust.json")}),
       "", "error: --ruleset " + dir_.file("missing.json") + ": No such file or directory\n"},
      {"ruleset is a directory",
       grant_args({"--scope", scope, "--role", "administrator", "--ruleset", dir_.path(), "--trust-store",
                   dir_.file("trust.json")}),
       "", "error: --ruleset " + dir_.path() + ": Is a directory\n"},
      {"service without scope", grant_args({"--scope", scope, "--role", "administrator", "--policy-service-url",
                                            "http://127.0.0.1:9", "--policy-service-token", "t"}),
       "", "error: --policy-service-url requires --policy-service-scope\n"},
      {"service without token", grant_args({"--scope", scope, "--role", "administrator", "--policy-service-url",
                                            "http://127.0.0.1:9", "--policy-service-scope", "prod"}),
       "", "error: --policy-service-url requires --policy-service-token\n"},
  };
  const std::string before = state();
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "beyond the experiment's expiry") {
      // A one-hour consent on an experiment that ends in half an hour: the
      // policy allows it, the registry refuses it.
      const std::string short_lived = experiment("security-relevant", "2030-01-01T00:30:00Z");
      c.args[8] = "experiment:" + short_lived;
      c.err = "error: consent expiry extends beyond its experiment's own expiry\n";
    }
    const std::string current = state();
    std::vector<std::string> args = {"consent"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = zz(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(state(), current);
  }
  // A context entry may use a derived key; it changes nothing for the default ruleset.
  EXPECT_EQ(grant(scope, "2030-01-01T01:00:00Z", {"--context", "experiment_risk=standard"}).status, 0);
  EXPECT_NE(state(), before);
  // The service URL from its environment variable alone still needs a scope.
  std::vector<std::string> env_args = grant_args({"--scope", scope, "--role", "administrator"});
  env_args.insert(env_args.begin(), "consent");
  const RunResult from_env = zz(env_args, kNow,
                                {{"VELLARI_POLICY_SERVICE_URL", "http://127.0.0.1:9"}});
  EXPECT_EQ(from_env.status, 1);
  EXPECT_EQ(from_env.err, "error: --policy-service-url requires --policy-service-scope\n");
}

TEST_F(ConsentCommands, SignedRulesetFileVerifiedAgainstTheTrustStore) {
  const std::string exp = experiment();
  const auto signer = zz::crypto::SigningKey::generate();
  const auto stranger = zz::crypto::SigningKey::generate();
  const std::string file_ruleset = "7c1e6d9b-0a4f-4b28-9c63-2d5f8e0b1a47";
  auto signed_ruleset = zz::policy::sign_ruleset(marked_ruleset(file_ruleset, 5), signer,
                                                     *Timestamp::from_str("2029-12-31T00:00:00Z"));
  ASSERT_TRUE(signed_ruleset.has_value());
  write_file(dir_.file("ruleset.json"), write_sorted_text(*signed_ruleset));
  write_file(dir_.file("empty.json"), R"({"trusted_keys": []})");
  write_file(dir_.file("stranger.json"), R"({"trusted_keys": [")" + stranger.verifying_key().to_hex() + R"("]})");
  write_file(dir_.file("trust.json"), R"({"trusted_keys": [")" + stranger.verifying_key().to_hex() + R"(", ")" +
                                          signer.verifying_key().to_hex() + R"("]})");
  const std::vector<std::string> source = {"--ruleset", dir_.file("ruleset.json"), "--trust-store"};

  struct Refusal {
    std::string store;
    std::string err;
  };
  const std::vector<Refusal> refusals = {
      {"empty.json", "error: " + dir_.file("empty.json") +
                         " trusts no keys \u2014 add one with `zozidaruva policy trust-key --add <hex>` before loading "
                         "a ruleset\n"},
      {"missing.json", "error: " + dir_.file("missing.json") +
                           " trusts no keys \u2014 add one with `zozidaruva policy trust-key --add <hex>` before "
                           "loading a ruleset\n"},
      {"stranger.json",
       "error: signed policy ruleset did not verify against any trusted key: signature verification failed \u2014 an "
       "unsigned ruleset, or one signed by a key nothing has trusted, is refused outright\n"},
  };
  const std::string before = state();
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.store);
    std::vector<std::string> extra = source;
    extra.push_back(dir_.file(r.store));
    const RunResult refused = grant("experiment:" + exp, "2030-01-01T01:00:00Z", extra);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, r.err);
    EXPECT_EQ(state(), before);
  }

  std::vector<std::string> extra = source;
  extra.insert(extra.end(), {dir_.file("trust.json"), "--explain"});
  const RunResult granted = grant("experiment:" + exp, "2030-01-01T01:00:00Z", extra);
  ASSERT_EQ(granted.status, 0) << granted.err;
  EXPECT_TRUE(granted.out.starts_with("policy: Allow (permits=true) from ruleset " + file_ruleset + " v5 [" +
                                      dir_.file("ruleset.json") + "]\n"))
      << granted.out;
  EXPECT_NE(granted.out.find("via ruleset " + file_ruleset + " v5 rule(s)"), std::string::npos) << granted.out;
}

// The stand-in service publishing a bundle signed through the libraries.
class ServiceSource : public ConsentFixture {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
    ASSERT_NO_FATAL_FAILURE(write_service_documents(dir_.file("keys.json"), dir_.file("ruleset.json"),
                                                    marked_ruleset(kServiceRuleset, 9), 9));
    stub_ = std::make_unique<zz_test::StubProcess>(
        ZZ_POLICY_SERVICE_STUB, std::vector<std::string>{"--token", kToken, "--serve",
                                                         "/v1/trust-keys=" + dir_.file("keys.json"), "--serve",
                                                         "/v1/scopes/prod/ruleset=" + dir_.file("ruleset.json")});
  }

  const std::string kToken = "svc-token-5b1e0c9d7a";
  const std::string kServiceRuleset = "8d2f7e0c-1b5a-4c39-8d74-3e6a9f1c2b58";
  std::unique_ptr<zz_test::StubProcess> stub_;
};

TEST_F(ServiceSource, TheServiceWinsAndTheTokenIsNeverShownOrStored) {
  const std::string exp = experiment();
  const std::string url = stub_->base_url() + "/";
  // Options on the command line; --ruleset names a file that does not exist
  // and is never opened.
  const RunResult by_option =
      grant("experiment:" + exp, "2030-01-01T01:00:00Z",
            {"--explain", "--policy-service-url", url, "--policy-service-scope", "prod", "--policy-service-token",
             kToken, "--ruleset", dir_.file("missing.json")});
  ASSERT_EQ(by_option.status, 0) << by_option.err;
  EXPECT_TRUE(by_option.out.starts_with("policy: Allow (permits=true) from ruleset " + kServiceRuleset +
                                        " v9 [zorvane-service " + url +
                                        " scope=prod (verified locally against 1 fetched trust key(s))]\n"))
      << by_option.out;

  // The same through the environment variables, in JSON.
  const std::map<std::string, std::string> env = {{"VELLARI_POLICY_SERVICE_URL", stub_->base_url()},
                                                  {"VELLARI_POLICY_SERVICE_SCOPE", "prod"},
                                                  {"VELLARI_POLICY_SERVICE_TOKEN", kToken}};
  const RunResult by_env = zz({"--json", "consent", "grant", "--scope", "experiment:" + exp, "--granted-by", kAdmin,
                               "--role", "system", "--reason", "r", "--expires", "2030-01-01T01:00:00Z", "--fact",
                               "change_ticket=C", "--explain"},
                              kNow, env);
  ASSERT_EQ(by_env.status, 0) << by_env.err;
  EXPECT_NE(by_env.out.find("\"policy_ruleset_id\":\"" + kServiceRuleset + "\",\"policy_ruleset_version\":9"),
            std::string::npos)
      << by_env.out;

  // A wrong token is a service failure naming the address, never the token.
  const RunResult refused =
      grant("experiment:" + exp, "2030-01-01T01:00:00Z",
            {"--policy-service-url", url, "--policy-service-scope", "prod", "--policy-service-token", "wrong-token"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "error: GET " + stub_->base_url() + "/v1/trust-keys: The requested URL returned error: 401\n");

  const RunResult listed = zz({"consent", "list"}, kNow, env);
  const RunResult doctor = zz({"doctor"}, kNow, env);
  for (const std::string& text : {by_option.out, by_option.err, by_env.out, by_env.err, refused.out, refused.err,
                                  listed.out, listed.err, doctor.out, doctor.err, state()}) {
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  }
}

// A service that keeps a grant waiting does not keep other runs on the same
// state waiting: the fetch happens before the state is locked.
TEST_F(ServiceSource, AWaitingFetchHoldsNoLockOnTheState) {
  const std::string exp = experiment();
  const std::string before = state();
  zz_test::StubProcess silent(ZZ_POLICY_SERVICE_STUB, {"--stall-headers", "/v1/trust-keys"});
  Running waiting = start({"--now", kNow, "consent", "grant", "--scope", "experiment:" + exp, "--granted-by", kAdmin,
                           "--role", "administrator", "--reason", "r", "--expires", "2030-01-01T01:00:00Z",
                           "--policy-service-url", silent.base_url(), "--policy-service-scope", "prod",
                           "--policy-service-token", kToken},
                          dir_.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(waiting.still_running());
  Running other = start({"--now", kNow, "experiment", "list"}, dir_.path());
  const RunResult listed = other.wait_for(std::chrono::seconds(5));
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  EXPECT_TRUE(waiting.still_running());
  ::kill(waiting.pid(), SIGKILL);
  waiting.wait();
  EXPECT_EQ(state(), before);
}

TEST_F(ServiceSource, TokensThatAreNotBearerTokensAreRefusedUnshown) {
  const std::string exp = experiment();
  const std::string before = state();
  struct Row {
    std::string name;
    std::vector<std::string> token_args;
    std::string err;
  };
  const std::vector<Row> rows = {
      {"header injection", {"--policy-service-token", "abc\r\nX-Injected: yes"},
       "error: policy service token: not a valid bearer token\n"},
      {"a space", {"--policy-service-token", "abc def"}, "error: policy service token: not a valid bearer token\n"},
      {"empty", {"--policy-service-token", ""}, "error: --policy-service-url requires --policy-service-token\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> extra = {"--policy-service-url", stub_->base_url(), "--policy-service-scope", "prod"};
    extra.insert(extra.end(), row.token_args.begin(), row.token_args.end());
    const RunResult r = grant("experiment:" + exp, "2030-01-01T01:00:00Z", extra);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
  EXPECT_EQ(state(), before);
}

TEST_F(ServiceSource, APasswordInTheServiceAddressIsNeverShown) {
  const std::string exp = experiment();
  const std::string url = "http://ops:PASSWORD@127.0.0.1:" + std::to_string(stub_->port());
  const RunResult explained = grant("experiment:" + exp, "2030-01-01T01:00:00Z",
                                    {"--explain", "--policy-service-url", url, "--policy-service-scope", "prod",
                                     "--policy-service-token", kToken});
  ASSERT_EQ(explained.status, 0) << explained.err;
  EXPECT_NE(explained.out.find("[zorvane-service http://ops:***@127.0.0.1:" + std::to_string(stub_->port()) +
                               "/ scope=prod"),
            std::string::npos)
      << explained.out;
  const RunResult refused = grant("experiment:" + exp, "2030-01-01T01:00:00Z",
                                  {"--policy-service-url", url + "/?x=1", "--policy-service-scope", "prod",
                                   "--policy-service-token", kToken});
  EXPECT_EQ(refused.err, "error: policy service URL http://ops:***@127.0.0.1:" + std::to_string(stub_->port()) +
                             "/?x=1: a base URL takes no query or fragment\n");
  for (const std::string& text : {explained.out, explained.err, refused.out, refused.err, state()}) {
    EXPECT_EQ(text.find("PASSWORD"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zz_e2e
