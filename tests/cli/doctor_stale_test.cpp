// doctor --stale and --fail-on end to end: one stale flag per cause, an
// experiment past its expiry, guard flags, the JSON forms and the exit status.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "consent_test_support.hpp"
#include "contracts/json.hpp"
#include "support/text_layout.hpp"

namespace zz_e2e {
namespace {

namespace json = zz::contracts::json;

// The day after the experiments that expire have expired.
const std::string kLater = "2030-01-03T00:00:00Z";

// Adds helpers for building flags that doctor --stale should report, and for editing the state
// file directly.
class DoctorStale : public ConsentFixture {
 protected:
  // A started standard experiment holding one enabled flag `key`, then moved
  // by `step` (pause, kill, retire, or nothing).
  std::pair<std::string, std::string> flag_under(const std::string& key, const std::string& step,
                                                 const std::string& expires = "") {
    // Standard risk instead of the fixture's security-relevant default; an empty expires gives the
    // experiment no --expires.
    const std::string experiment_id = experiment("standard", expires);
    const std::string flag_id = flag(experiment_id, key, {"--default", "bool:false"});
    // The flag is enabled first so that it is active before the step is applied.
    EXPECT_EQ(zz({"flag", "enable", "--flag", flag_id, "--actor", kAdmin}).status, 0);
    // step is used verbatim as the experiment subcommand, so it must be a verb such as pause, kill
    // or retire.
    if (!step.empty()) EXPECT_EQ(zz({"experiment", step, "--experiment", experiment_id, "--actor", kAdmin}).status, 0);
    return {flag_id, experiment_id};
  }

  // Points the flag at an experiment id that names nothing.
  void orphan(const std::string& flag_id, const std::string& missing) {
    // Edits the saved state JSON outside the binary, rewriting
    // registry.flags[flag_id].experiment_id, then writes it back for the next command to load.
    auto document = json::parse(state());
    ASSERT_TRUE(document.has_value());
    (*document)["registry"]["flags"][flag_id.c_str()]["experiment_id"].SetString(missing.c_str(),
                                                                                 document->GetAllocator());
    write_file(dir_.file("vellari.state.json"), json::write_pretty(*document));
  }
};

TEST_F(DoctorStale, ListsEachCauseAndTheGuards) {
  struct Stale {
    std::string flag, experiment, cause;
  };
  std::vector<Stale> stale;
  for (const auto& [key, step] : std::vector<std::pair<std::string, std::string>>{
           {"paused-one", "pause"}, {"killed-one", "kill"}, {"retired-one", "retire"}}) {
    const auto [flag_id, experiment_id] = flag_under(key, step);
    // Maps each experiment verb to the cause word the report prints.
    stale.push_back({flag_id, experiment_id, step == "pause" ? "paused" : step == "kill" ? "killed" : "retired"});
  }
  // Created at kNow with expiry 2030-01-02, so by kLater the experiment is past its expiry and
  // both it and its flag get an entry.
  const auto [expired_flag, expired_experiment] = flag_under("expired-one", "", "2030-01-02T00:00:00Z");
  stale.push_back({expired_flag, expired_experiment, "expired"});
  const auto [orphan_flag, unused] = flag_under("orphan-one", "");
  // The id the orphaned flag is re-pointed to; the report shows it as the flag's experiment with
  // cause missing.
  const std::string missing = "00000000-0000-4000-8000-0000000000ff";
  stale.push_back({orphan_flag, missing, "missing"});
  // Not stale: running, a draft flag under a paused experiment, and a guard flag.
  const auto [running, running_experiment] = flag_under("running", "");
  const auto [draft_flag, paused_experiment] = flag_under("draft-flag", "pause");
  // Disabling means the flag is no longer active, so its paused experiment does not make it stale.
  ASSERT_EQ(zz({"flag", "disable", "--flag", draft_flag, "--actor", kAdmin}).status, 0);
  // Expires 2030-02-01, after kLater, so this experiment is not listed as expired.
  const std::string secure = experiment();
  const std::string guard =
      flag(secure, "at-rest", {"--risk", "security-relevant", "--guard", "encryption", "--default", "bool:true"});
  // Runs after all the setup commands, so only the doctor runs below see the rewritten id.
  orphan(orphan_flag, missing);
  // The expected report lists stale flags in flag-id order.
  std::sort(stale.begin(), stale.end(), [](const Stale& a, const Stale& b) { return a.flag < b.flag; });

  std::string section =
      "\nstale flags (active, serving their default to everyone) and experiments past their expiry:\n";
  std::string stale_json;
  for (const Stale& s : stale) {
    std::string key = s.cause == "paused" ? "paused-one" : s.cause == "killed" ? "killed-one"
                      : s.cause == "retired" ? "retired-one" : s.cause == "expired" ? "expired-one" : "orphan-one";
    section += "  " + s.flag + "  " + zz::support::pad_right(key, 24) + "  experiment " + s.experiment + " " +
               s.cause + "\n";
    // Keys appear alphabetically; each flag entry ends with a comma because the experiment entry
    // always follows it.
    stale_json += "{\"cause\":\"" + s.cause + "\",\"experiment_id\":\"" + s.experiment + "\",\"flag_id\":\"" +
                  s.flag + "\",\"flag_key\":\"" + key + "\",\"kind\":\"flag\"},";
  }
  // Only this experiment gets an experiment line: the others have no expiry or expire after
  // kLater.
  section += "  " + expired_experiment + "  login-hardening           experiment still active, expired at "
             "2030-01-02T00:00:00Z\n";
  stale_json += "{\"cause\":\"expired\",\"experiment_id\":\"" + expired_experiment +
                "\",\"expires_at\":\"2030-01-02T00:00:00Z\",\"kind\":\"experiment\",\"name\":\"login-hardening\"}";
  section += "\nguard flags (permanently on; candidates for removing the code path):\n  " + guard +
             "  at-rest                   guard=Some(Encryption)\n";
  const std::string guards_json = "\"guards\":[{\"experiment_id\":\"" + secure + "\",\"flag_id\":\"" + guard +
                                  "\",\"flag_key\":\"at-rest\",\"guarded_capability\":\"Encryption\"}]";

  const RunResult plain = zz({"doctor"}, kLater);
  EXPECT_EQ(plain.status, 0) << plain.err;
  const RunResult with_stale = zz({"doctor", "--stale"}, kLater);
  EXPECT_EQ(with_stale.status, 0) << with_stale.err;
  // --stale only appends its section; everything before it must match the plain report byte for
  // byte.
  EXPECT_EQ(with_stale.out, plain.out + section);

  const RunResult as_json = zz({"--json", "doctor", "--stale"}, kLater);
  const std::string enabled = zz({"--json", "doctor"}, kLater).out;
  ASSERT_TRUE(enabled.ends_with("]}\n")) << enabled;
  // Cutting the final closing brace and newline leaves the enabled array closed, so the new keys
  // join the same object: {"enabled":[...]} becomes
  // {"enabled":[...],"guards":[...],"stale":[...]}.
  EXPECT_EQ(as_json.out, enabled.substr(0, enabled.size() - 2) + "," + guards_json + ",\"stale\":[" + stale_json +
                             "]}\n");
  const RunResult output = zz({"doctor", "--stale", "-o", "json"}, kLater);
  // The -o json form also carries an empty lapsing array, which the --json form leaves out.
  EXPECT_EQ(output.out, enabled.substr(0, enabled.size() - 2) + "," + guards_json + ",\"lapsing\":[],\"stale\":[" +
                            stale_json + "]}\n");
  // The running flag still appears in the enabled list.
  EXPECT_NE(enabled.find(running), std::string::npos);
}

TEST_F(DoctorStale, FailOnExitsThreeForANamedSectionThatIsNotEmpty) {
  // Nothing stale, nothing lapsing yet.
  const std::string secure = experiment();
  // Only the experiment id is kept; the experiment is paused after the quiet checks.
  const std::string paused = flag_under("paused-one", "").second;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> quiet = {
      {{"doctor", "--fail-on", "stale"}, 0},
      {{"doctor", "--fail-on", "lapsing,stale"}, 0},
  };
  // Before the pause nothing is stale and no consent exists, so naming either section still exits
  // 0.
  for (const Case& c : quiet) EXPECT_EQ(zz(c.args).status, c.status) << c.args.back();

  ASSERT_EQ(zz({"experiment", "pause", "--experiment", paused, "--actor", kAdmin}).status, 0);
  // Expires 30 minutes after kNow, inside the one-hour look-ahead, so the lapsing section is no
  // longer empty.
  const std::string soon = id_after(grant("experiment:" + secure, "2030-01-01T00:30:00Z"), "granted consent");
  // Without --fail-on a non-empty section leaves the status at 0; a space after the comma is
  // accepted, and both JSON switches give exit 3 too.
  const std::vector<Case> cases = {
      {{"doctor"}, 0},
      {{"doctor", "--stale"}, 0},
      {{"doctor", "--fail-on", "stale"}, 3},
      {{"doctor", "--fail-on", "lapsing"}, 3},
      {{"doctor", "--fail-on", "lapsing, stale", "-o", "json"}, 3},
      {{"--json", "doctor", "--fail-on", "stale"}, 3},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    const RunResult r = zz(c.args);
    EXPECT_EQ(r.status, c.status);
    // Exit 3 comes with nothing on stderr and a full report on stdout.
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.out.empty());
  }
  // The report is printed and the state saved as for status 0.
  const RunResult failing = zz({"doctor", "--fail-on", "lapsing"});
  EXPECT_EQ(failing.out, zz({"doctor"}).out);
  EXPECT_NE(failing.out.find(soon), std::string::npos);

  const std::string before = state();
  // An unknown section name is rejected with status 1, and the state file text stays exactly as it
  // was.
  const RunResult refused = zz({"doctor", "--fail-on", "stale,expired"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "error: --fail-on must be lapsing|stale, got \"expired\"\n");
  EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace zz_e2e
