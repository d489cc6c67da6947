// The doctor report end to end.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "consent_test_support.hpp"

namespace zz_e2e {
namespace {

// Adds nothing to ConsentFixture; each test still gets its own TempDir.
class Doctor : public ConsentFixture {};

TEST_F(Doctor, EmptyRegistry) {
  // With the default clock kNow the report's as-of instant is 2030-01-01T00:00:00Z, and both
  // sections print even when empty.
  const RunResult text = zz({"doctor"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "Vellari doctor \u2014 as of 2030-01-01T00:00:00Z\n\nno flag is currently enabled.\n\n"
            "consents expiring within the next hour or already inactive:\n  none.\n");
  // --json is also accepted after the subcommand, and a fractional-second clock is parsed; with
  // nothing enabled the JSON is just an empty enabled array.
  const RunResult js = zz({"doctor", "--json"}, "2031-05-06T07:08:09.5Z");
  EXPECT_EQ(js.status, 0) << js.err;
  EXPECT_EQ(js.out, "{\"enabled\":[]}\n");
  // Running doctor alone leaves a state file behind.
  EXPECT_TRUE(file_exists(dir_.file("vellari.state.json")));
}

TEST_F(Doctor, EnabledFlagsAndLapsingConsents) {
  const std::string exp = experiment();
  // The report shortens the experiment id in the scope to its first 8 characters plus an ellipsis.
  const std::string short_exp = "Experiment(ExperimentId(" + exp.substr(0, 8) + "\u2026))";
  // Expires 3599 s after now: listed, still active.
  const std::string soon = id_after(grant("experiment:" + exp, "2030-01-01T00:59:59Z"), "granted consent");
  // Expires exactly at the look-ahead instant: still active then, not listed.
  const std::string at_horizon = id_after(grant("experiment:" + exp, "2030-01-01T01:00:00Z"), "granted consent");
  // Revoked, and expired an hour ago: both listed as inactive.
  const std::string revoked = id_after(grant("experiment:" + exp, "2030-01-01T05:00:00Z"), "granted consent");
  ASSERT_EQ(zz({"consent", "revoke", "--consent", revoked, "--by", kAdmin, "--role", "system"}).status, 0);
  // Granted at 22:00 the evening before with a one-hour lifetime, so it was unexpired when issued
  // and expired an hour before kNow.
  const std::string expired =
      id_after(grant("experiment:" + exp, "2029-12-31T23:00:00Z", {}, "2029-12-31T22:00:00Z"), "granted consent");

  // Uses flag's security-relevant defaults; once enabled it is listed as covered by a consent that
  // is still active.
  const std::string covered = flag(exp, "mfa-step-up");
  ASSERT_EQ(zz({"flag", "enable", "--flag", covered, "--actor", kAdmin}).status, 0);
  // Guarded: listed although never enabled, and with its kill switch engaged.
  const std::string guarded =
      flag(exp, "at-rest-encryption", {"--risk", "security-relevant", "--guard", "encryption", "--default", "bool:true"});
  // Engaging the kill switch does not drop the guard flag from the list.
  ASSERT_EQ(zz({"flag", "kill-switch", "on", "--flag", guarded, "--actor", kAdmin}).status, 0);
  flag(exp, "draft-only", {"--default", "bool:false"});  // never enabled: not listed

  struct Entry {
    std::string id, line;
  };
  std::vector<Entry> flags = {
      {covered, "  " + covered + "  mfa-step-up               SecurityRelevant  guard=None  \u2014 active \u2014 "
                                 "covered by an unexpired, unrevoked consent\n"},
      {guarded, "  " + guarded + "  at-rest-encryption        SecurityRelevant  guard=Some(Encryption)  \u2014 "
                                 "guarded capability \u2014 permanently enforced, cannot be evaluated off\n"},
  };
  std::vector<Entry> consents = {
      {soon, "  " + soon + "  scope=" + short_exp + "  active_now=true  expires=2030-01-01T00:59:59Z\n"},
      {revoked, "  " + revoked + "  scope=" + short_exp + "  active_now=false  expires=2030-01-01T05:00:00Z\n"},
      {expired, "  " + expired + "  scope=" + short_exp + "  active_now=false  expires=2029-12-31T23:00:00Z\n"},
  };
  // Both sections list entries in id order, so the expected lines are sorted the same way.
  const auto by_id = [](const Entry& a, const Entry& b) { return a.id < b.id; };
  std::sort(flags.begin(), flags.end(), by_id);
  std::sort(consents.begin(), consents.end(), by_id);
  std::string expected = "Vellari doctor \u2014 as of 2030-01-01T00:00:00Z\n\nenabled flags:\n";
  for (const Entry& e : flags) expected += e.line;
  expected += "\nconsents expiring within the next hour or already inactive:\n";
  for (const Entry& e : consents) expected += e.line;

  const RunResult text = zz({"doctor"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, expected);
  EXPECT_EQ(text.out.find(at_horizon), std::string::npos);

  // The JSON form holds only the enabled list, keys in alphabetical order, with guarded_capability
  // null for a flag without a guard; consents do not appear.
  std::string expected_json = "{\"enabled\":[";
  for (std::size_t i = 0; i < flags.size(); ++i) {
    const bool is_guarded = flags[i].id == guarded;
    if (i > 0) expected_json += ",";
    expected_json += "{\"experiment_id\":\"" + exp + "\",\"flag_id\":\"" + flags[i].id + "\",\"flag_key\":\"" +
                     (is_guarded ? "at-rest-encryption" : "mfa-step-up") + "\",\"guarded_capability\":" +
                     (is_guarded ? "\"Encryption\"" : "null") + ",\"reason\":\"" +
                     (is_guarded ? "guarded capability \u2014 permanently enforced, cannot be evaluated off"
                                 : "active \u2014 covered by an unexpired, unrevoked consent") +
                     "\",\"risk_level\":\"SecurityRelevant\"}";
  }
  expected_json += "]}\n";
  EXPECT_EQ(zz({"--json", "doctor"}).out, expected_json);

  // One nanosecond past the look-ahead instant the second consent is listed
  // too; once every consent has lapsed the security flag drops out.
  const RunResult later = zz({"doctor"}, "2030-01-01T00:00:00.000000001Z");
  // With the look-ahead at 01:00:00.000000001Z, the at_horizon consent's expiry falls strictly
  // before it.
  EXPECT_NE(later.out.find(at_horizon), std::string::npos);
  // At 01:00:01 the 00:59:59 and 01:00:00 consents have expired and the other two are revoked or
  // expired, so none covers the flag, while the guard flag stays.
  const RunResult lapsed = zz({"doctor"}, "2030-01-01T01:00:01Z");
  EXPECT_EQ(lapsed.out.find(covered), std::string::npos);
  EXPECT_NE(lapsed.out.find(guarded), std::string::npos);
}

}  // namespace
}  // namespace zz_e2e
