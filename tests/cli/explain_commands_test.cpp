// flag explain and flag evaluate --explain end to end: every reason once, the
// full explanation of one decision, and a state left byte for byte as it was.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consent_test_support.hpp"

namespace zz_e2e {
namespace {


// Fixture for flag explanations. experiment, flag, grant, zz, state and kAdmin come from
// ConsentFixture.
class Explain : public ConsentFixture {
 protected:
  std::vector<std::string> request(const std::string& flag_id) {
    // The four options that name one decision: flag, tenant, workspace and subject.
    return {"--flag", flag_id, "--tenant", kTenant, "--workspace", kWorkspace, "--subject", kSubject};
  }

  RunResult explain(const std::string& flag_id, std::vector<std::string> global = {},
                    const std::string& now = kNow) {
    // Global options such as --json go before the command words, followed by the request.
    std::vector<std::string> args = std::move(global);
    args.insert(args.end(), {"flag", "explain"});
    const auto more = request(flag_id);
    args.insert(args.end(), more.begin(), more.end());
    return zz(args, now);
  }

  RunResult evaluate_explained(const std::string& flag_id, std::vector<std::string> global = {},
                               const std::string& now = kNow) {
    std::vector<std::string> args = std::move(global);
    // The same request through flag evaluate --explain, which prints a verdict and its reason
    // instead of the full explanation.
    args.insert(args.end(), {"flag", "evaluate", "--explain"});
    const auto more = request(flag_id);
    args.insert(args.end(), more.begin(), more.end());
    return zz(args, now);
  }

  // A standard flag, enabled, with the given rules ("name", "criteria").
  std::string enabled_flag(const std::string& experiment_id, const std::string& key,
                           const std::vector<std::pair<std::string, std::string>>& rules = {}) {
    const std::string id = flag(experiment_id, key, {"--default", "bool:false"});
    for (const auto& [name, criteria] : rules) {
      // Each rule serves true, so any matching rule turns over the false default.
      EXPECT_EQ(zz({"flag", "add-rule", "--flag", id, "--name", name, "--criteria", criteria, "--outcome",
                    "bool:true", "--actor", kAdmin})
                    .status,
                0);
    }
    EXPECT_EQ(zz({"flag", "enable", "--flag", id, "--actor", kAdmin}).status, 0);
    return id;
  }
};

TEST_F(Explain, EachReasonAsEvaluationRecordsIt) {
  const std::string standard = experiment("standard", "");
  const std::string secure = experiment();
  const std::string guarded =
      flag(secure, "at-rest", {"--risk", "security-relevant", "--guard", "encryption", "--default", "bool:true"});
  const std::string dormant = flag(standard, "dormant", {"--default", "bool:false"});
  const std::string killed = enabled_flag(standard, "killed");
  ASSERT_EQ(zz({"flag", "kill-switch", "on", "--flag", killed, "--actor", kAdmin}).status, 0);
  // Enabled under a consent that has lapsed an hour later.
  const std::string lapsed = flag(secure, "mfa");
  // The consent for this flag ends at 00:30, and the cases below run at 01:00.
  ASSERT_EQ(grant("flag:" + lapsed, "2030-01-01T00:30:00Z").status, 0);
  ASSERT_EQ(zz({"flag", "enable", "--flag", lapsed, "--actor", kAdmin}).status, 0);
  // Both rules list the subject and the allow rule comes first, yet the reason is the denylist,
  // because deny rules are decided before ordinary rules.
  const std::string denied = enabled_flag(standard, "denied", {{"beta", "allow:" + kSubject}, {"block", "deny:" + kSubject}});
  // The staff rule fails for the default context role, so beta is the rule that matches.
  const std::string matched = enabled_flag(standard, "matched", {{"staff", "role:administrator"}, {"beta", "allow:" + kSubject}});
  const std::string plain = enabled_flag(standard, "plain");

  struct Case {
    std::string flag;
    std::string value;
    std::string text;
    std::string json;
  };
  // Each case is one reason evaluation can give. Its value is as text and JSON render it, and a
  // rule_matched reason is an object naming the rule.
  const std::vector<Case> cases = {
      {guarded, "Bool(true)", "guarded_capability_enforced", "\"guarded_capability_enforced\""},
      {dormant, "Bool(false)", "inactive", "\"inactive\""},
      {killed, "Bool(false)", "kill_switch_engaged", "\"kill_switch_engaged\""},
      {lapsed, "Bool(false)", "consent_missing_or_expired", "\"consent_missing_or_expired\""},
      {denied, "Bool(false)", "explicit_denylist", "\"explicit_denylist\""},
      {matched, "Bool(true)", "rule_matched \"beta\"", "{\"rule_matched\":{\"rule\":\"beta\"}}"},
      {plain, "Bool(false)", "default", "\"default\""},
  };
  const std::string later = "2030-01-01T01:00:00Z";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string before = state();
    const RunResult text = explain(c.flag, {}, later);
    EXPECT_EQ(text.status, 0) << text.err;
    // Text explain ends with the value and then the reason. In the JSON the reason, result and
    // steps keys come in alphabetical order.
    EXPECT_TRUE(text.out.ends_with("value: " + c.value + "\nreason: " + c.text + "\n")) << text.out;
    const RunResult json = explain(c.flag, {"--json"}, later);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find(",\"reason\":" + c.json + ",\"result\":\"" + c.value + "\",\"steps\":["),
              std::string::npos)
        << json.out;
    // explain records nothing, so the state is unchanged.
    EXPECT_EQ(state(), before);

    const RunResult evaluated = evaluate_explained(c.flag, {}, later);
    EXPECT_EQ(evaluated.status, 0) << evaluated.err;
    // evaluate --explain prints only the subject's verdict and the reason, with no steps.
    EXPECT_EQ(evaluated.out, "subject " + kSubject + " -> " + c.value + "\nreason: " + c.text + "\n");
    const RunResult evaluated_json = evaluate_explained(c.flag, {"--json"}, later);
    EXPECT_EQ(evaluated_json.out,
              "{\"reason\":" + c.json + ",\"result\":\"" + c.value + "\",\"subject\":\"" + kSubject + "\"}\n");
    // The recorded reason is the one shown.
    EXPECT_NE(state().find("\"reason\": " + std::string(c.json[0] == '{' ? "{" : c.json)), std::string::npos);
  }
}

TEST_F(Explain, ShowsEveryStepWithTheValuesCompared) {
  const std::string standard = experiment("standard", "2030-06-01T00:00:00Z");
  const std::string other = "00000000-0000-4000-8000-000000000001";
  // Rules of four kinds. Only the 100 percent rollout can match the default subject and context.
  const std::string id = enabled_flag(standard, "checkout",
                                      {{"staff", "role:administrator"},
                                       {"block", "deny:" + other},
                                       {"eu", "region:eu-west"},
                                       {"half", "percentage:100"}});
  const RunResult r = explain(id);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The deny pass runs before the ordinary rules, after the guard, experiment, flag-status and
  // kill-switch checks. The deny rule is listed again at its index but never matches in the
  // ordinary pass. Each failing step shows the value it compared against.
  EXPECT_EQ(r.out,
            "flag " + id + " \"checkout\" for subject " + kSubject + " at 2030-01-01T00:00:00Z\n"
            "  fail  guarded capability: None\n"
            "  pass  experiment " + standard + ": status Active, expires_at 2030-06-01T00:00:00Z, now "
            "2030-01-01T00:00:00Z\n"
            "  pass  flag status: Active\n"
            "  fail  kill switch engaged: false\n"
            "  fail  deny rule 2 of 4 \"block\": explicit_deny of 1 subject, subject " + kSubject + " not listed\n"
            "  fail  rule 1 of 4 \"staff\": role_is Administrator, context role User\n"
            "  fail  rule 2 of 4 \"block\": explicit_deny, never matched here (the deny pass decides it)\n"
            "  fail  rule 3 of 4 \"eu\": region_is \"eu-west\", context region None\n"
            "  pass  rule 4 of 4 \"half\": percentage_rollout 100, bucket 40 < 100\n"
            "value: Bool(true)\n"
            "reason: rule_matched \"half\"\n");
  const RunResult json = explain(id, {"--json"});
  // JSON steps use zero-based rule_index, so the text's rule 4 of 4 is index 3. The bucket also
  // appears at the top level.
  EXPECT_TRUE(json.out.starts_with("{\"bucket\":40,\"reason\":{\"rule_matched\":{\"rule\":\"half\"}},"
                                   "\"result\":\"Bool(true)\",\"steps\":[{\"check\":\"guarded_capability\","
                                   "\"guarded_capability\":null,\"pass\":false},"))
      << json.out;
  EXPECT_NE(json.out.find("{\"bucket\":40,\"check\":\"rule\",\"criteria\":{\"percentage_rollout\":100},"
                          "\"outcome\":{\"bool\":true},\"pass\":true,\"rule\":\"half\",\"rule_index\":3,"
                          "\"threshold\":100}]}\n"),
            std::string::npos)
      << json.out;
}

TEST_F(Explain, RefusalsAndRequiredOptions) {
  const RunResult unknown = explain("00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "error: no flag registered under this id\n");
  // --flag kSubject is only a well-formed UUID. A missing required option exits with 2, where a
  // refused request exits with 1.
  const RunResult no_subject =
      zz({"flag", "explain", "--flag", kSubject, "--tenant", kTenant, "--workspace", kWorkspace});
  EXPECT_EQ(no_subject.status, 2);
  EXPECT_TRUE(no_subject.err.starts_with("error: --subject is required\n")) << no_subject.err;
  const RunResult no_tenant = zz({"flag", "evaluate", "--flag", kSubject, "--workspace", kWorkspace});
  EXPECT_EQ(no_tenant.status, 2);
  EXPECT_TRUE(no_tenant.err.starts_with("error: --tenant is required\n")) << no_tenant.err;
  // Neither the refusal nor the usage errors create a state file.
  EXPECT_FALSE(file_exists(dir_.file("vellari.state.json")));
}

}  // namespace
}  // namespace zz_e2e
