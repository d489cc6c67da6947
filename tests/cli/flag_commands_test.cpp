// The flag command group end to end.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

using namespace zz_fixed::records;

// Option name to value; rendered as "--name value" pairs in map order.
using Options = std::map<std::string, std::string>;

// Fixture keeping each command of a test in one temporary directory, so flags see the experiments
// created earlier in the same test.
class FlagCommands : public ::testing::Test {
 protected:
  // Runs the command line at `now`, kNow by default, in the fixture's directory.
  RunResult zz(std::vector<std::string> args, const std::string& now = kNow) {
    return run_at(now, args, dir_.path());
  }

  // `base` with the values of `overrides` replacing or adding options.
  RunResult zz_with(std::vector<std::string> words, Options base, const Options& overrides) {
    // Options is a std::map, so the options are emitted in alphabetical order whatever order a
    // test gives. A refusal therefore reports the program's own check order.
    for (const auto& [k, v] : overrides) base[k] = v;
    for (const auto& [k, v] : base) {
      words.push_back(k);
      words.push_back(v);
    }
    return zz(words);
  }

  // A started experiment; security-relevant ones expire in a month.
  std::string experiment(const std::string& risk = "standard") {
    std::vector<std::string> args = {"--json", "experiment", "create", "--tenant", kTenant, "--workspace", kWorkspace,
                                     "--name", "checkout", "--description", "d", "--owner", kOwner, "--risk", risk};
    // Non-standard risk gets an expiry of 2025-04-01. The enabling test moves now to 2025-05-01 to
    // get past it.
    if (risk != "standard") args.insert(args.end(), {"--expires", "2025-04-01T00:00:00Z"});
    const RunResult r = zz(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The id follows the 18 characters {"experiment_id":" of the JSON output.
    const std::string id = r.out.substr(18, 36);
    // Starting the experiment lets flags created under it be enabled.
    EXPECT_EQ(zz({"experiment", "start", "--experiment", id, "--actor", kActor}).status, 0);
    return id;
  }

  Options create_options(const std::string& experiment_id) {
    // Valid options for a Boolean flag with a false default. Tests replace single entries through
    // the overrides.
    return {{"--experiment", experiment_id}, {"--tenant", kTenant},        {"--workspace", kWorkspace},
            {"--key", "new-checkout"},       {"--description", "New flow"}, {"--default", "bool:false"},
            {"--actor", kActor}};
  }

  // Creates a flag and returns its id.
  std::string flag(const std::string& experiment_id, const Options& overrides = {}) {
    const RunResult r = zz_with({"--json", "flag", "create"}, create_options(experiment_id), overrides);
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // An empty id is returned when the output does not match. The EXPECT reports that case.
    EXPECT_TRUE(std::regex_match(r.out, m, std::regex("\\{\"flag_id\":\"([0-9a-f-]{36})\"\\}\n"))) << r.out;
    return m.size() > 1 ? m[1].str() : std::string();
  }

  RunResult evaluate(const std::string& flag_id, std::vector<std::string> extra = {}) {
    // Evaluates the flag for the fixed subject. extra adds context options or --json after the
    // request.
    std::vector<std::string> args = {"flag", "evaluate", "--flag", flag_id, "--tenant", kTenant,
                                     "--workspace", kWorkspace, "--subject", kSubject};
    args.insert(args.end(), extra.begin(), extra.end());
    return zz(args);
  }

  std::string state() { return read_file(dir_.file("vellari.state.json")); }

  // Runs each refused command and checks message, status and an untouched state.
  void expect_refusals(const std::vector<std::pair<RunResult, std::string>>& runs, const std::string& before) {
    // Every RunResult was produced before this call, so one state comparison covers all the
    // refused runs together.
    for (const auto& [r, error] : runs) {
      SCOPED_TRACE(error);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "error: " + error + "\n");
    }
    EXPECT_EQ(state(), before);
  }

  TempDir dir_;
};

TEST_F(FlagCommands, CreatePrintsTheFlagInOneLine) {
  const std::string standard = experiment();
  const std::string security = experiment("security-relevant");
  struct Case {
    std::string experiment;
    Options overrides;
    std::string tail;
  };
  // Each case gives the text after the id: risk, guard and default as the created flag holds them.
  const std::vector<Case> cases = {
      {standard, {}, "(Standard, guard=None, default=Bool(false))"},
      {standard, {{"--kind", "percentage"}, {"--default", "pct:+07"}},
       "(Standard, guard=None, default=Percentage(Percentage(7)))"},
      {standard, {{"--kind", "variant"}, {"--variants", "b, a,b"}, {"--default", "variant:a"}},
       "(Standard, guard=None, default=Variant(Slug(a)))"},
      {security, {{"--risk", "security-relevant"}}, "(SecurityRelevant, guard=None, default=Bool(false))"},
      {security, {{"--risk", "security_relevant"}, {"--guard", "audit_chain"}, {"--default", "bool:true"}},
       "(SecurityRelevant, guard=Some(AuditChain), default=Bool(true))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const RunResult r = zz_with({"flag", "create"}, create_options(c.experiment), c.overrides);
    EXPECT_EQ(r.status, 0) << r.err;
    // regex_replace escapes each parenthesis in the tail so the regex matches it literally.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("created flag [0-9a-f-]{36} " +
                                                   std::regex_replace(c.tail, std::regex("[()]"), "\\$&") + "\n")))
        << r.out;
  }
  // The variant list became a set: white space removed, sorted, repeats collapsed.
  EXPECT_NE(state().find("\"variants\": [\n          \"a\",\n          \"b\"\n        ]"), std::string::npos)
      << state();
}

TEST_F(FlagCommands, CreateRefusalsComeInParseOrderAndChangeNothing) {
  const std::string standard = experiment();
  const std::string security = experiment("security-relevant");
  const std::string before = state();
  // The slug character rule is shared by the --key and variant default cases.
  const auto slug_chars = "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens";
  struct Case {
    std::string experiment;
    Options overrides;
    std::string error;
  };
  // The pairs show the check order: experiment, tenant, workspace, actor, risk, kind, variants,
  // default, guard, key. Registry rules run only after all of these parse. 101 is reported as out
  // of range, while 256 and the empty text are reported as bad percentages. A guarded flag must
  // default to true, and an unguarded security-relevant flag must default to false.
  const std::vector<Case> cases = {
      // Option values, each case also breaking a later option to show the order.
      {standard, {{"--experiment", "x"}, {"--tenant", "y"}}, "experiment: not a valid UUID: \"x\""},
      {standard, {{"--tenant", "y"}, {"--workspace", "z"}}, "tenant: not a valid UUID: \"y\""},
      {standard, {{"--workspace", "z"}, {"--actor", "a"}}, "workspace: not a valid UUID: \"z\""},
      {standard, {{"--actor", "a"}, {"--risk", "high"}}, "actor: not a valid UUID: \"a\""},
      {standard, {{"--risk", "high"}, {"--kind", "bool"}}, "--risk must be standard|security-relevant, got \"high\""},
      {standard, {{"--kind", "bool"}, {"--variants", "A"}}, "--kind must be boolean|percentage|variant, got \"bool\""},
      {standard, {{"--variants", "a,"}, {"--default", "x"}}, "invalid Slug identifier: must not be empty"},
      {standard, {{"--default", "true"}, {"--guard", "tls"}}, "value must be 'tag:value', got \"true\""},
      {standard, {{"--default", "bool:yes"}}, "bool value must be true|false, got \"yes\""},
      {standard, {{"--default", "pct:101"}}, "percentage 101 out of range 0..=100"},
      {standard, {{"--default", "pct:256"}}, "bad percentage \"256\""},
      {standard, {{"--default", "pct:"}}, "bad percentage \"\""},
      {standard, {{"--default", "variant:Red"}}, slug_chars},
      {standard, {{"--default", "choice:a"}}, "unknown value tag \"choice\" (want bool|pct|variant)"},
      {standard, {{"--guard", "tls"}, {"--key", "K"}}, "--guard must be encryption|authentication|audit-chain, got \"tls\""},
      {standard, {{"--key", "K"}}, "--key: " + std::string(slug_chars)},
      // Registry refusals.
      {kUnknown, {}, "no experiment registered under this id"},
      {standard, {{"--risk", "security-relevant"}}, "a security-relevant flag cannot belong to a Standard-risk experiment"},
      {standard, {{"--default", "pct:0"}}, "flag kind Boolean does not match the type of its default value"},
      {standard, {{"--kind", "variant"}, {"--default", "variant:a"}}, "a variant-kind flag must declare at least one variant"},
      {standard, {{"--kind", "variant"}, {"--variants", "b"}, {"--default", "variant:a"}},
       "the default value is not one of this flag's declared variants"},
      {standard, {{"--guard", "encryption"}, {"--default", "bool:true"}},
       "a flag guarding a security capability must itself be risk_level = security_relevant"},
      {security, {{"--risk", "security-relevant"}, {"--guard", "encryption"}},
       "a flag guarding Encryption must be boolean-kind and default to the enforced (true) value \u2014 the guarantee "
       "cannot be represented as disabled"},
      {security, {{"--risk", "security-relevant"}, {"--default", "bool:true"}},
       "security-relevant flags must default to the off value (false, or 0%) \u2014 there is no way to express a "
       "default-on experimental security flag"},
      {security, {{"--risk", "security-relevant"}, {"--kind", "variant"}, {"--variants", "a"}, {"--default", "variant:a"}},
       "security-relevant flags must be boolean- or percentage-kind, not variant"},
  };
  std::vector<std::pair<RunResult, std::string>> runs;
  // All runs happen before expect_refusals compares the state once against `before`.
  for (const Case& c : cases) runs.emplace_back(zz_with({"flag", "create"}, create_options(c.experiment), c.overrides), c.error);
  expect_refusals(runs, before);
}

TEST_F(FlagCommands, CreateUnderAClosedExperimentIsRefused) {
  const std::string id = experiment();
  // Killing the started experiment closes it to new flags.
  ASSERT_EQ(zz({"experiment", "kill", "--experiment", id, "--actor", kActor}).status, 0);
  const std::string before = state();
  expect_refusals({{zz_with({"flag", "create"}, create_options(id), {}),
                    "the parent experiment is retired or killed and accepts no new flags"}},
                  before);
}

TEST_F(FlagCommands, AddRuleAcceptsEveryCriterionAndRefusesInOrder) {
  const std::string exp = experiment();
  // A variant flag with a and b, so rules can serve variant:b.
  const std::string id = flag(exp, {{"--kind", "variant"}, {"--variants", "a,b"}, {"--default", "variant:a"}});
  const Options base = {{"--flag", id}, {"--name", "r"}, {"--criteria", "percentage:50"}, {"--outcome", "variant:b"},
                        {"--actor", kActor}};
  // One criterion per tag. The tenant list takes comma-separated ids with spaces, the role is
  // written with a hyphen, and the percentage accepts a leading plus.
  const std::vector<std::string> criteria = {
      "tenant:" + kTenant + ", " + kOwner, "workspace:" + kWorkspace, "environment:staging", "region:eu-west",
      "role:federation-peer", "allow:" + kSubject, "deny:" + kSubject, "percentage:+50"};
  for (std::size_t i = 0; i < criteria.size(); ++i) {
    SCOPED_TRACE(criteria[i]);
    // Each rule gets a distinct name, because names must be unique on a flag.
    const RunResult r = zz_with({"flag", "add-rule"}, base, {{"--name", "rule-" + std::to_string(i)}, {"--criteria", criteria[i]}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "added rule to flag " + id + "\n");
  }
  // Adding "last" here makes the duplicate-name case below refuse.
  EXPECT_EQ(zz_with({"--json", "flag", "add-rule"}, base, {{"--name", "last"}}).out, "{}\n");

  const std::string before = state();
  // Checks run in the order flag, actor, name, criteria, outcome. A trailing comma in a tenant
  // list leaves an empty id. A bool outcome on a variant flag is refused with the default-type
  // message.
  const std::vector<std::pair<Options, std::string>> cases = {
      {{{"--flag", "f"}, {"--actor", "a"}}, "flag: not a valid UUID: \"f\""},
      {{{"--actor", "a"}, {"--name", "N"}}, "actor: not a valid UUID: \"a\""},
      {{{"--name", "N"}, {"--criteria", "x"}},
       "--name: invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens"},
      {{{"--criteria", "tenant"}, {"--outcome", "x"}}, "criteria must be 'tag:value', got \"tenant\""},
      {{{"--criteria", "country:fr"}}, "unknown criteria tag \"country\""},
      {{{"--criteria", "tenant:" + kTenant + ","}}, "bad id \"\""},
      {{{"--criteria", "environment:prod"}}, "--environment: unknown tier \"prod\""},
      {{{"--criteria", "role:admin"}}, "--role: unknown actor type \"admin\""},
      {{{"--criteria", "percentage:101"}}, "percentage 101 out of range 0..=100"},
      {{{"--outcome", "b"}}, "value must be 'tag:value', got \"b\""},
      {{{"--flag", kUnknown}}, "no flag registered under this id"},
      {{{"--name", "last"}}, "duplicate rule name on the same flag"},
      {{{"--outcome", "variant:c"}}, "rule r resolves to a variant this flag does not declare"},
      {{{"--outcome", "bool:true"}}, "flag kind Variant does not match the type of its default value"},
  };
  std::vector<std::pair<RunResult, std::string>> runs;
  for (const auto& [overrides, error] : cases) runs.emplace_back(zz_with({"flag", "add-rule"}, base, overrides), error);
  expect_refusals(runs, before);
}

TEST_F(FlagCommands, AGuardedFlagRefusesAWeakeningRule) {
  const std::string exp = experiment("security-relevant");
  const std::string id =
      flag(exp, {{"--risk", "security-relevant"}, {"--guard", "encryption"}, {"--default", "bool:true"}});
  const std::string before = state();
  // A rule serving false on a flag guarding Encryption is refused even for only 10 percent of
  // subjects.
  expect_refusals({{zz({"flag", "add-rule", "--flag", id, "--name", "off", "--criteria", "percentage:10", "--outcome",
                        "bool:false", "--actor", kActor}),
                    "rule off on a flag guarding Encryption does not resolve to the enforced value \u2014 no experiment "
                    "may weaken a shipped security guarantee"}},
                  before);
}

TEST_F(FlagCommands, LifecycleTextJsonAndRefusals) {
  const std::string exp = experiment();
  const std::string id = flag(exp);
  // Runs one transition on the flag, with --json when asked.
  const auto step = [&](const std::string& verb, bool json = false) {
    std::vector<std::string> args = {"flag", verb, "--flag", id, "--actor", kActor};
    if (json) args.push_back("--json");
    return zz(args);
  };
  EXPECT_EQ(step("enable").out, "enabled flag " + id + "\n");
  EXPECT_EQ(step("disable").out, "disabled flag " + id + "\n");
  EXPECT_EQ(step("enable", true).out, "{}\n");
  EXPECT_EQ(step("disable", true).out, "{}\n");
  // After enable and disable twice the flag is disabled, and later refusals are compared against
  // this state.
  const std::string disabled = state();
  EXPECT_NE(disabled.find("\"status\": \"disabled\""), std::string::npos);
  // Disabling twice is refused. A malformed flag id is reported before a malformed actor, and an
  // unknown flag gets the registry message.
  expect_refusals({{step("disable"), "illegal flag status transition"},
                   {zz({"flag", "enable", "--flag", "f", "--actor", "a"}), "flag: not a valid UUID: \"f\""},
                   {zz({"flag", "retire", "--flag", id, "--actor", "a"}), "actor: not a valid UUID: \"a\""},
                   {zz({"flag", "enable", "--flag", kUnknown, "--actor", kActor}), "no flag registered under this id"}},
                  disabled);
  EXPECT_EQ(step("retire").out, "retired flag " + id + "\n");
  const std::string retired = state();
  // After retiring, both enable and a second retire are refused.
  expect_refusals({{step("enable"), "illegal flag status transition"},
                   {step("retire", true), "illegal flag status transition"}},
                  retired);
  // Every successful transition left its audit action in the state.
  for (const char* action : {"created", "enabled", "disabled", "retired"})
    EXPECT_NE(retired.find(std::string("\"action\": \"labs.flag.") + action + "\""), std::string::npos) << action;
}

TEST_F(FlagCommands, EnablingNeedsAnOpenExperimentAndForSecurityFlagsAConsent) {
  const std::string standard = experiment();
  const std::string paused_flag = flag(standard);
  // Pausing the parent after the flag exists is enough to refuse enabling, with the same message
  // as for a killed experiment.
  ASSERT_EQ(zz({"experiment", "pause", "--experiment", standard, "--actor", kActor}).status, 0);
  const std::string security = experiment("security-relevant");
  const std::string security_flag = flag(security, {{"--risk", "security-relevant"}});
  const std::string before = state();
  // At 2025-05-01 the experiment's 2025-04-01 expiry has passed, and that refusal is reported
  // instead of the missing consent, so expiry is checked first.
  expect_refusals(
      {{zz({"flag", "enable", "--flag", paused_flag, "--actor", kActor}),
        "the parent experiment is retired or killed and accepts no new flags"},
       {zz({"flag", "enable", "--flag", security_flag, "--actor", kActor}),
        "no active (unexpired, unrevoked) consent covers this security-relevant enablement request"},
       {zz({"flag", "enable", "--flag", security_flag, "--actor", kActor}, "2025-05-01T00:00:00Z"),
        "the experiment has passed its own expiry and can no longer be enabled"}},
      before);
}

TEST_F(FlagCommands, KillSwitchChecksFlagAndActorFirstAndServesTheDefault) {
  const std::string exp = experiment();
  const std::string id = flag(exp);
  // A rule serving true to every subject, so evaluation shows true until the kill switch overrides
  // it.
  ASSERT_EQ(zz({"flag", "add-rule", "--flag", id, "--name", "all", "--criteria", "percentage:100", "--outcome",
                "bool:true", "--actor", kActor}).status, 0);
  ASSERT_EQ(zz({"flag", "enable", "--flag", id, "--actor", kActor}).status, 0);
  EXPECT_EQ(evaluate(id).out, "subject " + kSubject + " -> Bool(true)\n");

  const std::string before = state();
  // "ON" in capitals is refused, but a malformed flag or actor is reported before the on or off
  // word is checked.
  expect_refusals({{zz({"flag", "kill-switch", "ON", "--flag", id, "--actor", kActor}),
                    "kill-switch state must be on|off, got \"ON\""},
                   {zz({"flag", "kill-switch", "ON", "--flag", "f", "--actor", kActor}), "flag: not a valid UUID: \"f\""},
                   {zz({"flag", "kill-switch", "ON", "--flag", id, "--actor", "a"}), "actor: not a valid UUID: \"a\""},
                   {zz({"flag", "kill-switch", "on", "--flag", kUnknown, "--actor", kActor}),
                    "no flag registered under this id"}},
                  before);

  RunResult r = zz({"flag", "kill-switch", "on", "--flag", id, "--actor", kActor});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "kill-switch on for flag " + id + "\n");
  // With the switch on, the flag's false default is served despite the rule.
  EXPECT_EQ(evaluate(id).out, "subject " + kSubject + " -> Bool(false)\n");
  // flag list shows the engaged switch.
  EXPECT_NE(zz({"flag", "list"}).out.find("kill_switch=true\n"), std::string::npos);
  // Engaging twice is allowed and recorded again.
  EXPECT_EQ(zz({"--json", "flag", "kill-switch", "on", "--flag", id, "--actor", kActor}).out, "{}\n");

  r = zz({"flag", "kill-switch", "off", "--flag", id, "--actor", kActor});
  EXPECT_EQ(r.out, "kill-switch off for flag " + id + "\n");
  // Turning the switch off brings the rule's result back.
  EXPECT_EQ(evaluate(id).out, "subject " + kSubject + " -> Bool(true)\n");
  const std::string after = state();
  EXPECT_NE(after.find("\"action\": \"labs.flag.kill_switch_triggered\""), std::string::npos);
  EXPECT_NE(after.find("\"action\": \"labs.flag.kill_switch_cleared\""), std::string::npos);
}

TEST_F(FlagCommands, EvaluateServesTheMatchingRuleInTextAndJson) {
  const std::string exp = experiment();
  // A percentage flag defaulting to 0, with a rule serving 40 in staging.
  const std::string id = flag(exp, {{"--kind", "percentage"}, {"--default", "pct:0"}});
  ASSERT_EQ(zz({"flag", "add-rule", "--flag", id, "--name", "staging", "--criteria", "environment:staging",
                "--outcome", "pct:40", "--actor", kActor}).status, 0);
  ASSERT_EQ(zz({"flag", "enable", "--flag", id, "--actor", kActor}).status, 0);

  EXPECT_EQ(evaluate(id).out, "subject " + kSubject + " -> Percentage(Percentage(0))\n");
  // Context options are all accepted. The role uses an underscore here but a hyphen in rule
  // criteria.
  const RunResult staged = evaluate(id, {"--environment", "staging", "--role", "federation_peer", "--region", "eu-west",
                                         "--product", "shop", "--version", "2-1"});
  EXPECT_EQ(staged.status, 0) << staged.err;
  EXPECT_EQ(staged.out, "subject " + kSubject + " -> Percentage(Percentage(40))\n");
  const RunResult js = evaluate(id, {"--json", "--environment", "staging"});
  EXPECT_EQ(js.out, "{\"result\":\"Percentage(Percentage(40))\",\"subject\":\"" + kSubject + "\"}\n");

  // Without --subject each run draws a fresh subject and names it.
  const std::regex fresh("subject ([0-9a-f-]{36}) -> Percentage\\(Percentage\\(0\\)\\)\n");
  // No --subject is given.
  const std::vector<std::string> args = {"flag", "evaluate", "--flag", id, "--tenant", kTenant, "--workspace", kWorkspace};
  const RunResult first = zz(args);
  const RunResult second = zz(args);
  std::smatch a;
  std::smatch b;
  ASSERT_TRUE(std::regex_match(first.out, a, fresh)) << first.out;
  ASSERT_TRUE(std::regex_match(second.out, b, fresh)) << second.out;
  EXPECT_NE(a[1].str(), b[1].str());
  EXPECT_NE(a[1].str(), kSubject);

  // Evaluations are recorded, without audit events.
  const std::string content = state();
  // Each recorded evaluation holds a context_hash. Five evaluations ran: the plain one, the staged
  // one, the JSON one and the two without a subject.
  std::size_t recorded = 0;
  for (std::size_t at = content.find("\"context_hash\""); at != std::string::npos;
       at = content.find("\"context_hash\"", at + 1))
    ++recorded;
  EXPECT_EQ(recorded, 5u);
  // No audit action is recorded for evaluations.
  EXPECT_EQ(content.find("labs.flag.evaluated"), std::string::npos);
}

TEST_F(FlagCommands, EvaluateRefusalsComeInParseOrderAndRecordNothing) {
  const std::string exp = experiment();
  const std::string id = flag(exp);
  const std::string before = state();
  const Options base = {{"--flag", id}, {"--tenant", kTenant}, {"--workspace", kWorkspace}};
  const auto slug_chars = "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens";
  // Checks run in the order flag, tenant, workspace, environment, role, subject, region, product,
  // version. An empty version fails the slug rule.
  const std::vector<std::pair<Options, std::string>> cases = {
      {{{"--flag", "f"}, {"--tenant", "t"}}, "flag: not a valid UUID: \"f\""},
      {{{"--tenant", "t"}, {"--workspace", "w"}}, "tenant: not a valid UUID: \"t\""},
      {{{"--workspace", "w"}, {"--environment", "prod"}}, "workspace: not a valid UUID: \"w\""},
      {{{"--environment", "prod"}, {"--role", "admin"}}, "--environment: unknown tier \"prod\""},
      {{{"--role", "admin"}, {"--subject", "s"}}, "--role: unknown actor type \"admin\""},
      {{{"--subject", "s"}, {"--region", "R"}}, "subject: not a valid UUID: \"s\""},
      {{{"--region", "R"}, {"--product", "P"}}, "region: not a valid UUID: \"R\""},
      {{{"--product", "P"}, {"--version", "1.2"}}, slug_chars},
      {{{"--version", "1.2"}}, slug_chars},
      {{{"--version", ""}}, "invalid Slug identifier: must not be empty"},
      {{{"--flag", kUnknown}}, "no flag registered under this id"},
  };
  std::vector<std::pair<RunResult, std::string>> runs;
  for (const auto& [overrides, error] : cases) runs.emplace_back(zz_with({"flag", "evaluate"}, base, overrides), error);
  expect_refusals(runs, before);
}

TEST_F(FlagCommands, ListLayoutIsTheSameWithJson) {
  // With no state and no flags, the listing is empty.
  EXPECT_EQ(zz({"flag", "list"}).out, "");
  const std::string standard = experiment();
  const std::string security = experiment("security-relevant");
  const std::string a = flag(standard, {{"--key", "short"}});
  // b guards authentication, so it must be security-relevant and default to true.
  const std::string b = flag(security, {{"--key", "a-key-longer-than-twenty-four"}, {"--risk", "security-relevant"},
                                        {"--guard", "authentication"}, {"--default", "bool:true"}});
  ASSERT_EQ(zz({"flag", "enable", "--flag", a, "--actor", kActor}).status, 0);
  // b is never enabled, so its row shows Draft with the kill switch engaged.
  ASSERT_EQ(zz({"flag", "kill-switch", "on", "--flag", b, "--actor", kActor}).status, 0);
  // The key column pads a short key. A key longer than the column keeps only the two-space gap,
  // and the other columns are not padded.
  std::vector<std::string> lines = {
      a + "  short                     Standard  Active  guard=None  kill_switch=false\n",
      b + "  a-key-longer-than-twenty-four  SecurityRelevant  Draft  guard=Some(Authentication)  kill_switch=true\n"};
  // Rows follow id order, which is only known at run time.
  if (b < a) std::swap(lines[0], lines[1]);
  const RunResult text = zz({"flag", "list"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, lines[0] + lines[1]);
  EXPECT_EQ(zz({"flag", "list", "--json"}).out, text.out);
}

TEST_F(FlagCommands, InspectPrintsTheStructuredDump) {
  const std::string exp = experiment();
  const std::string id = flag(exp, {{"--kind", "variant"}, {"--variants", "blue,red"}, {"--default", "variant:red"},
                                    {"--description", "say \"hi\""}});
  // The tenants are given as kTenant then kOwner. The add-rule runs at 11:00 and 12:00 move
  // updated_at.
  ASSERT_EQ(zz({"flag", "add-rule", "--flag", id, "--name", "tenants", "--criteria", "tenant:" + kTenant + "," + kOwner,
                "--outcome", "variant:blue", "--actor", kActor}, "2025-03-01T11:00:00Z").status, 0);
  ASSERT_EQ(zz({"flag", "add-rule", "--flag", id, "--name", "half", "--criteria", "percentage:50", "--outcome",
                "variant:blue", "--actor", kActor}, "2025-03-01T12:00:00Z").status, 0);
  // Sets print sorted, so blue comes before red and kOwner's 0a1b2c3d before kTenant's 6b0d5c8a.
  // Quotes in the description are escaped. updated_at is the last add-rule at 12:00, and
  // created_at stays at kNow.
  const std::string expected =
      "FeatureFlag {\n"
      "    flag_id: FlagId(" + id.substr(0, 8) + "\u2026),\n"
      "    tenant_id: TenantId(6b0d5c8a\u2026),\n"
      "    workspace_id: WorkspaceId(1f2e3d4c\u2026),\n"
      "    experiment_id: ExperimentId(" + exp.substr(0, 8) + "\u2026),\n"
      "    flag_key: \"new-checkout\",\n"
      "    description: \"say \\\"hi\\\"\",\n"
      "    risk_level: Standard,\n"
      "    guarded_capability: None,\n"
      "    kind: Variant,\n"
      "    variants: {\n"
      "        Slug(blue),\n"
      "        Slug(red),\n"
      "    },\n"
      "    default_value: Variant(\n"
      "        Slug(red),\n"
      "    ),\n"
      "    rules: [\n"
      "        EligibilityRule {\n"
      "            name: \"tenants\",\n"
      "            criteria: TenantIn(\n"
      "                {\n"
      "                    TenantId(0a1b2c3d\u2026),\n"
      "                    TenantId(6b0d5c8a\u2026),\n"
      "                },\n"
      "            ),\n"
      "            outcome: Variant(\n"
      "                Slug(blue),\n"
      "            ),\n"
      "        },\n"
      "        EligibilityRule {\n"
      "            name: \"half\",\n"
      "            criteria: PercentageRollout(\n"
      "                Percentage(\n"
      "                    50,\n"
      "                ),\n"
      "            ),\n"
      "            outcome: Variant(\n"
      "                Slug(blue),\n"
      "            ),\n"
      "        },\n"
      "    ],\n"
      "    kill_switch_engaged: false,\n"
      "    status: Draft,\n"
      "    created_at: Timestamp(2025-03-01T10:00:00Z),\n"
      "    updated_at: Timestamp(2025-03-01T12:00:00Z),\n"
      "}\n";
  EXPECT_EQ(zz({"flag", "inspect", "--flag", id}).out, expected);
  EXPECT_EQ(zz({"flag", "inspect", "--flag", id, "--json"}).out, expected);
  const std::string before = state();
  // The refusals cover an unknown flag and a malformed id.
  expect_refusals({{zz({"flag", "inspect", "--flag", kUnknown}), "not found"},
                   {zz({"flag", "inspect", "--flag", "x"}), "flag: not a valid UUID: \"x\""}},
                  before);
}

TEST_F(FlagCommands, VersionAfterEvaluateIsTheSubcommandsOwn) {
  const std::string exp = experiment();
  const std::string id = flag(exp);
  // --version after the subcommand is taken as evaluate's version context, not a request for the
  // program's version. "3-0" is a valid slug.
  const RunResult r = zz({"flag", "evaluate", "--version", "3-0", "--flag", id, "--tenant", kTenant, "--workspace",
                          kWorkspace, "--subject", kSubject});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "subject " + kSubject + " -> Bool(false)\n");
}

TEST_F(FlagCommands, HelpListsTheSubcommandsInOrderAndOneIsRequired) {
  // Without a subcommand the group exits with 2 and writes no state.
  const RunResult bare = zz({"flag"});
  EXPECT_EQ(bare.status, 2);
  EXPECT_FALSE(file_exists(dir_.file("vellari.state.json")));
  const RunResult help = zz({"flag", "--help"});
  EXPECT_EQ(help.status, 0);
  // rfind from position 0 returning 0 means the help begins with this text.
  EXPECT_EQ(help.out.rfind("Manage feature flags\n", 0), 0u) << help.out;
  // Each search starts at the previous match, so the subcommands must appear in this order.
  std::size_t at = 0;
  for (const char* name : {"create", "add-rule", "enable", "disable", "retire", "kill-switch", "evaluate", "list",
                           "inspect"}) {
    SCOPED_TRACE(name);
    at = help.out.find(std::string("\n  ") + name + " ", at);
    ASSERT_NE(at, std::string::npos);
  }
  const RunResult kill = zz({"flag", "kill-switch", "--help"});
  // The kill-switch help names its argument ON_OFF and lists on | off.
  EXPECT_NE(kill.out.find("ON_OFF"), std::string::npos);
  EXPECT_NE(kill.out.find("on | off"), std::string::npos);
}

// A state holding one experiment and one flag with some members replaced.
std::string state_with_flag(const std::map<std::string, std::string>& overrides) {
  // The parent experiment is keyed and identified by kTenant, matching the flag's experiment_id,
  // and it is Active.
  const std::string experiment =
      "\"" + kTenant + "\":{\"experiment_id\":\"" + kTenant + "\",\"tenant_id\":\"" + kTenant +
      "\",\"workspace_id\":\"" + kWorkspace + "\",\"name\":\"n\",\"description\":\"d\",\"owner_principal_id\":\"" +
      kOwner + "\",\"risk_level\":\"standard\",\"status\":\"active\",\"created_at\":\"2025-01-01T00:00:00Z\","
      "\"updated_at\":\"2025-01-02T00:00:00Z\",\"started_at\":\"2025-01-02T00:00:00Z\"}";
  // The flag is stored under kOwner as its id and starts as a valid Active Boolean flag with a
  // false default and no rules.
  std::vector<std::pair<std::string, std::string>> members = {
      {"flag_id", "\"" + kOwner + "\""},
      {"tenant_id", "\"" + kTenant + "\""},
      {"workspace_id", "\"" + kWorkspace + "\""},
      {"experiment_id", "\"" + kTenant + "\""},
      {"flag_key", "\"k\""},
      {"description", "\"d\""},
      {"risk_level", "\"standard\""},
      {"kind", "\"boolean\""},
      {"variants", "[]"},
      {"default_value", "{\"bool\":false}"},
      {"rules", "[]"},
      {"kill_switch_engaged", "false"},
      {"status", "\"active\""},
      {"created_at", "\"2025-01-01T00:00:00Z\""},
      {"updated_at", "\"2025-01-01T00:00:00Z\""},
  };
  std::string flag;
  for (const auto& [name, value] : members) {
    auto it = overrides.find(name);
    // Same convention as experiment_members: empty text removes a member, and unknown names are
    // appended in map order.
    if (it != overrides.end() && it->second.empty()) continue;
    if (!flag.empty()) flag += ",";
    flag += "\"" + name + "\":" + (it != overrides.end() ? it->second : value);
  }
  for (const auto& [name, value] : overrides)
    if (std::none_of(members.begin(), members.end(), [&](const auto& m) { return m.first == name; }))
      flag += ",\"" + name + "\":" + value;
  // The same fixed seed as the experiment states, with the one experiment and the one flag.
  return "{\"signing_key_seed\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,"
         "31],\"registry\":{\"experiments\":{" + experiment + "},\"flags\":{\"" + kOwner + "\":{" + flag +
         "}},\"consents\":{},\"evaluations\":[]}}";
}

std::string rule(const std::string& name, const std::string& criteria, const std::string& outcome) {
  // One stored rule object built from name, criteria and outcome JSON.
  return "{\"name\":\"" + name + "\",\"criteria\":" + criteria + ",\"outcome\":" + outcome + "}";
}

TEST(StoredFlags, InvalidFlagsAndRulesRefuseTheWholeState) {
  const std::string prefix = "error: state file is corrupt or from an incompatible version: ";
  const std::string half = "{\"percentage_rollout\":50}";
  struct Case {
    std::map<std::string, std::string> overrides;
    std::string error;  // empty: the state reads
  };
  // Two states are accepted: the base, and one rule with a null guarded_capability. The rest break
  // a default type, a percentage range in a default or a rule, rule-name uniqueness, guard and
  // risk, the security default, the variant list, and remove a required member.
  const std::vector<Case> cases = {
      {{}, ""},
      {{{"rules", "[" + rule("a", half, "{\"bool\":true}") + "]"}, {"guarded_capability", "null"}}, ""},
      {{{"default_value", "{\"percentage\":0}"}}, "flag kind Boolean does not match the type of its default value"},
      {{{"kind", "\"percentage\""}, {"default_value", "{\"percentage\":101}"}}, "percentage 101 out of range 0..=100"},
      {{{"rules", "[" + rule("a", "{\"percentage_rollout\":150}", "{\"bool\":true}") + "]"}},
       "percentage 150 out of range 0..=100"},
      {{{"rules", "[" + rule("a", half, "{\"bool\":true}") + "," + rule("a", half, "{\"bool\":false}") + "]"}},
       "duplicate rule name on the same flag"},
      {{{"guarded_capability", "\"encryption\""}, {"default_value", "{\"bool\":true}"}},
       "a flag guarding a security capability must itself be risk_level = security_relevant"},
      {{{"risk_level", "\"security_relevant\""}, {"default_value", "{\"bool\":true}"}},
       "security-relevant flags must default to the off value (false, or 0%) \u2014 there is no way to express a "
       "default-on experimental security flag"},
      {{{"kind", "\"variant\""}, {"default_value", "{\"variant\":\"a\"}"}},
       "a variant-kind flag must declare at least one variant"},
      {{{"default_value", ""}}, "missing field `default_value`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.empty() ? "accepted" : c.error);
    TempDir dir;
    const std::string path = dir.file("vellari.state.json");
    const std::string content = state_with_flag(c.overrides);
    write_file(path, content);
    const RunResult r = run({"flag", "list"}, dir.path());
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      // An accepted state lists the flag, whose id is kOwner.
      EXPECT_EQ(r.out.substr(0, 36), kOwner);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, prefix + c.error + "\n");
      // A refused state file is left byte for byte as written.
      EXPECT_EQ(read_file(path), content);
    }
  }
}

}  // namespace
}  // namespace zz_e2e
