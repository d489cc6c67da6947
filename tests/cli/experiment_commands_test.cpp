// The experiment command group end to end.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "audit/audit_chain.hpp"
#include "cli_harness.hpp"
#include "contracts/json.hpp"
#include "crypto/keys.hpp"

namespace zz_e2e {
namespace {

namespace json = zz::contracts::json;

using namespace zz_fixed::records;

// Fixture that runs each command of a test inside one temporary directory, so later commands see
// the state file written by earlier ones and every test starts with no state file at all.
class ExperimentCommands : public ::testing::Test {
 protected:
  // Runs the command line at the instant `now` in the fixture's directory. Defaulting to kNow
  // keeps created_at, updated_at and started_at equal across calls unless a test passes another
  // instant.
  RunResult zz(std::vector<std::string> args, const std::string& now = kNow) {
    return run_at(now, args, dir_.path());
  }

  // Creates an experiment with the fixed tenant, workspace and owner and returns its id. `extra`
  // is appended after the defaults, so a test can add --risk or --expires without restating the
  // rest.
  std::string create(const std::string& name = "checkout", std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"experiment", "create", "--tenant", kTenant,      "--workspace", kWorkspace,
                                     "--name",     name,     "--description", "a test", "--owner",     kOwner};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = zz(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The whole output must match: a 36-character id of hex digits and hyphens, then the risk
    // level and the initial Draft status in parentheses.
    const std::regex line("created experiment ([0-9a-f-]{36}) \\(\\w+, Draft\\)\n");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(r.out, m, line)) << r.out;
    // On a mismatch m holds no capture group, so an empty id is returned; the EXPECT above has
    // already reported the failure.
    return m.size() > 1 ? m[1].str() : std::string();
  }

  // Raw text of the state file, so refused commands can be checked against the state byte for
  // byte.
  std::string state() { return read_file(dir_.file("vellari.state.json")); }

  TempDir dir_;
};

TEST_F(ExperimentCommands, CreatePrintsTextAndJson) {
  // The underscore spelling of the risk level is accepted here, besides the hyphenated one named
  // in the refusal message; a security-relevant experiment also needs --expires, given here.
  const RunResult text = zz({"experiment", "create", "--tenant", kTenant, "--workspace", kWorkspace, "--name", "checkout",
                             "--description", "d", "--owner", kOwner, "--risk", "security_relevant", "--expires",
                             "2025-04-01T00:00:00Z"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(std::regex_match(text.out, std::regex("created experiment [0-9a-f-]{36} \\(SecurityRelevant, Draft\\)\n")))
      << text.out;
  // With --json placed before the command group, the only output is a one-member object holding
  // the new id. An empty --description is accepted.
  const RunResult js = zz({"--json", "experiment", "create", "--tenant", kTenant, "--workspace", kWorkspace, "--name",
                           "other", "--description", "", "--owner", kOwner});
  EXPECT_EQ(js.status, 0) << js.err;
  EXPECT_TRUE(std::regex_match(js.out, std::regex("\\{\"experiment_id\":\"[0-9a-f-]{36}\"\\}\n"))) << js.out;
}

TEST_F(ExperimentCommands, OptionValuesAreCheckedInOrder) {
  struct Case {
    std::vector<std::string> overrides;  // option, value pairs replacing the valid ones
    std::string error;
  };
  // Several cases also break --name, which shows that tenant, risk and expires are checked before
  // the name. The rules joining risk and expiry come only after every value parses. Thirty-five
  // 'a's are one short of a UUID's length, and quotes and tabs come back escaped in the message.
  const std::vector<Case> cases = {
      {{"--tenant", "nope", "--name", "Bad"}, "tenant: not a valid UUID: \"nope\""},
      {{"--tenant", std::string(35, 'a')}, "tenant: not a valid UUID: \"" + std::string(35, 'a') + "\""},
      {{"--workspace", "x\"y"}, "workspace: not a valid UUID: \"x\\\"y\""},
      {{"--owner", "\t"}, "owner: not a valid UUID: \"\\t\""},
      {{"--risk", "Standard", "--name", "Bad"}, "--risk must be standard|security-relevant, got \"Standard\""},
      {{"--expires", "2025-02-30T00:00:00Z", "--name", "Bad"},
       "--expires: validation failed: invalid RFC 3339 timestamp 2025-02-30T00:00:00Z: day was not in range"},
      {{"--name", "Bad"},
       "--name: invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens"},
      {{"--name", "-x"}, "--name: invalid Slug identifier: must not start or end with a hyphen"},
      {{"--risk", "security-relevant"},
       "security-relevant experiments must declare an expiry \u2014 an experiment cannot be left silently on forever"},
      {{"--expires", kNow}, "expiry is not after creation time"},
  };
  for (const Case& c : cases) {
    // The valid options sit in a std::map, so arguments are emitted in alphabetical option order
    // whatever the case lists. Each message therefore shows the program's check order, not the
    // order of the arguments.
    std::map<std::string, std::string> values = {{"--tenant", kTenant}, {"--workspace", kWorkspace},
                                                 {"--name", "ok"},      {"--description", "d"},
                                                 {"--owner", kOwner}};
    // Applies the override pairs over the valid values. The i + 1 bound skips a trailing word that
    // has no value.
    for (std::size_t i = 0; i + 1 < c.overrides.size(); i += 2) values[c.overrides[i]] = c.overrides[i + 1];
    std::vector<std::string> args = {"experiment", "create"};
    for (const auto& [k, v] : values) {
      args.push_back(k);
      args.push_back(v);
    }
    SCOPED_TRACE(c.error);
    const RunResult r = zz(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
  }
  // No refused create leaves a state file behind.
  EXPECT_FALSE(file_exists(dir_.file("vellari.state.json")));
}

TEST_F(ExperimentCommands, LifecycleTextJsonAndRefusals) {
  const std::string id = create();
  const std::string before_pause = state();
  // Pause is refused from Draft, because the experiment has not been started. The refusal leaves
  // the state file exactly as it was.
  RunResult r = zz({"experiment", "pause", "--experiment", id, "--actor", kActor});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: illegal experiment status transition\n");
  EXPECT_EQ(state(), before_pause);

  // The legal path walked here is start, pause, kill, retire. In text each successful transition
  // prints a line; with --json it prints only an empty object.
  r = zz({"experiment", "start", "--experiment", id, "--actor", kActor});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "started experiment " + id + "\n");
  r = zz({"experiment", "pause", "--experiment", id, "--actor", kActor, "--json"});
  EXPECT_EQ(r.out, "{}\n");
  r = zz({"experiment", "kill", "--experiment", id, "--actor", kActor});
  EXPECT_EQ(r.out, "killed experiment " + id + "\n");
  r = zz({"experiment", "retire", "--experiment", id, "--actor", kActor});
  EXPECT_EQ(r.out, "retired experiment " + id + "\n");

  const std::string before = state();
  // A well-formed UUID that no experiment in this state is registered under. Lookups with it pass
  // parsing and fail in the registry instead.
  const std::string unknown = "00000000-0000-4000-8000-000000000000";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Retiring twice is refused. An unknown id gets the registry message for a transition but plain
  // "not found" for inspect. A malformed experiment id is reported before a malformed actor.
  const std::vector<Case> cases = {
      {{"experiment", "retire", "--experiment", id, "--actor", kActor}, "illegal experiment status transition"},
      {{"experiment", "start", "--experiment", unknown, "--actor", kActor}, "no experiment registered under this id"},
      {{"experiment", "start", "--experiment", "x", "--actor", "y"}, "experiment: not a valid UUID: \"x\""},
      {{"experiment", "kill", "--experiment", id, "--actor", "y"}, "actor: not a valid UUID: \"y\""},
      {{"experiment", "inspect", "--experiment", unknown}, "not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    r = zz(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
    // No refusal may touch the state.
    EXPECT_EQ(state(), before);
  }
}

TEST_F(ExperimentCommands, ATransitionBeforeTheStartTimeIsRefused) {
  const std::string id = create();
  // The kill below needs an experiment that was started at kNow.
  ASSERT_EQ(zz({"experiment", "start", "--experiment", id, "--actor", kActor}).status, 0);
  const std::string before = state();
  // Per the inspect dump below, kNow is 10:00. A kill at 09:00 would give an ended_at one hour
  // before started_at, which is refused.
  const RunResult r =
      zz({"experiment", "kill", "--experiment", id, "--actor", kActor}, "2025-03-01T09:00:00Z");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: experiment ended before it started\n");
  EXPECT_EQ(state(), before);
  // The refused kill leaves a state that still loads.
  EXPECT_EQ(zz({"experiment", "list"}).status, 0);
}

TEST_F(ExperimentCommands, ListLayoutIsTheSameWithJson) {
  const std::string a = create("checkout");
  // b is security-relevant, so it needs --expires. Starting it makes its row Active while a stays
  // Draft.
  const std::string b = create("a-rather-long-name", {"--risk", "security-relevant", "--expires", "2026-01-01T00:00:00Z"});
  ASSERT_EQ(zz({"experiment", "start", "--experiment", b, "--actor", kActor}).status, 0);
  // Padding makes both rows reach the status column at the same offset: "Standard" plus 12 spaces
  // and "SecurityRelevant" plus 4 both span 20 characters. "checkout" is padded, but the longer
  // name keeps only a two-space gap.
  std::vector<std::string> lines = {a + "  checkout    Standard            Draft\n",
                                    b + "  a-rather-long-name  SecurityRelevant    Active\n"};
  // Rows come out in id order, and the ids are only known at run time, so the expected order
  // follows their comparison.
  if (b < a) std::swap(lines[0], lines[1]);
  const RunResult text = zz({"experiment", "list"});
  EXPECT_EQ(text.out, lines[0] + lines[1]);
  // --json does not change the list output.
  EXPECT_EQ(zz({"experiment", "list", "--json"}).out, text.out);
}

TEST_F(ExperimentCommands, InspectPrintsTheStructuredDump) {
  // The expiry carries half a second, and the dump keeps it as .5.
  const std::string id = create("checkout", {"--expires", "2025-06-01T00:00:00.5Z"});
  // Ids appear as their first 8 characters followed by an ellipsis. created_at and updated_at both
  // equal the run's instant, and fields that were never set print None.
  const std::string expected = "LabExperiment {\n"
                               "    experiment_id: ExperimentId(" + id.substr(0, 8) + "\u2026),\n"
                               "    tenant_id: TenantId(6b0d5c8a\u2026),\n"
                               "    workspace_id: WorkspaceId(1f2e3d4c\u2026),\n"
                               "    name: \"checkout\",\n"
                               "    description: \"a test\",\n"
                               "    owner_principal_id: IdentityId(0a1b2c3d\u2026),\n"
                               "    risk_level: Standard,\n"
                               "    status: Draft,\n"
                               "    created_at: Timestamp(2025-03-01T10:00:00Z),\n"
                               "    updated_at: Timestamp(2025-03-01T10:00:00Z),\n"
                               "    started_at: None,\n"
                               "    ended_at: None,\n"
                               "    expires_at: Some(\n"
                               "        Timestamp(2025-06-01T00:00:00.5Z),\n"
                               "    ),\n"
                               "}\n";
  EXPECT_EQ(zz({"experiment", "inspect", "--experiment", id}).out, expected);
  // inspect prints the same dump with or without --json.
  EXPECT_EQ(zz({"experiment", "inspect", "--experiment", id, "--json"}).out, expected);
}

TEST_F(ExperimentCommands, NowOutsideYearZeroToNineThousandIsReadBack) {
  // With the +01:00 offset this instant is one hour before 0000-01-01T00:00:00Z, so in UTC it
  // falls in the year before year zero.
  const std::string early = "0000-01-01T00:00:00+01:00";
  const RunResult created = zz({"--json", "experiment", "create", "--tenant", kTenant, "--workspace", kWorkspace,
                                "--name", "early", "--description", "", "--owner", kOwner},
                               early);
  ASSERT_EQ(created.status, 0) << created.err;
  // The JSON output begins with the 18 characters {"experiment_id":" and the 36-character id
  // follows them.
  const std::string id = created.out.substr(18, 36);
  ASSERT_EQ(zz({"experiment", "start", "--experiment", id, "--actor", kActor}, early).status, 0);
  const RunResult r = zz({"experiment", "inspect", "--experiment", id});
  EXPECT_EQ(r.status, 0) << r.err;
  // Outside the calendar range the instant is written as seconds from the Unix epoch.
  // 0000-01-01T00:00:00Z is -62167219200, and the one-hour offset takes off 3600, giving
  // -62167222800.
  EXPECT_NE(r.out.find("created_at: Timestamp(-62167222800),"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("started_at: Some(\n        Timestamp(-62167222800),"), std::string::npos) << r.out;

  // Sub-second instants there keep their fraction, so expiry stays after creation.
  const RunResult fractional = zz({"experiment", "create", "--tenant", kTenant, "--workspace", kWorkspace, "--name",
                                   "fractional", "--description", "", "--owner", kOwner, "--expires",
                                   "0000-01-01T00:00:00.7+01:00"},
                                  "0000-01-01T00:00:00.5+01:00");
  ASSERT_EQ(fractional.status, 0) << fractional.err;
  // The listing must read back a state that holds these negative timestamps.
  const RunResult listed = zz({"experiment", "list"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // The expiry is 0.7 s after the minute and the creation 0.5 s after it. Stored as 0.7 s after
  // -62167222800, the expiry becomes -62167222799.3, which stays after creation.
  EXPECT_NE(state().find("\"expires_at\": \"-62167222799.3\""), std::string::npos);
}

// Reads the state file the way an auditor would and checks every signature and link.
void expect_verifiable_chain(const std::string& content, std::size_t expected_events) {
  // The state is read as plain JSON, not through the command line.
  auto doc = json::parse(content);
  ASSERT_TRUE(doc.has_value());
  // The state holds the 32-byte signing seed as a JSON array of numbers. Rebuilding the key from
  // it gives the verifying key for the log.
  std::array<std::uint8_t, 32> seed{};
  for (rapidjson::SizeType i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>((*doc)["signing_key_seed"][i].GetUint());
  const auto key = zz::crypto::SigningKey::from_bytes(seed);
  auto log = json::read<std::vector<zz::audit::SignedAuditEvent>>((*doc)["audit_log"]);
  ASSERT_TRUE(log.has_value()) << log.error().message;
  EXPECT_EQ(log->size(), expected_events);
  // A null chain_head stays an empty optional.
  std::optional<zz::contracts::ContentHash> head;
  if (!(*doc)["chain_head"].IsNull()) {
    auto parsed = json::read<zz::contracts::ContentHash>((*doc)["chain_head"]);
    ASSERT_TRUE(parsed.has_value());
    head = *parsed;
  }
  // The stored chain_sequence and head go in together with the events and the key. A failure
  // prints the returned error.
  auto verified = zz::audit::verify_audit_log(*log, key.verifying_key(), (*doc)["chain_sequence"].GetUint64(), head);
  EXPECT_TRUE(verified.has_value()) << verified.error();
}

TEST_F(ExperimentCommands, EveryChangeIsASignedChainedAuditEvent) {
  const std::string id = create();
  ASSERT_EQ(zz({"experiment", "start", "--experiment", id, "--actor", kActor}).status, 0);
  // The list run adds no audit event, so the log holds exactly the create and the start.
  ASSERT_EQ(zz({"experiment", "list"}).status, 0);
  const std::string content = state();
  expect_verifiable_chain(content, 2);
  EXPECT_NE(content.find("\"action\": \"labs.experiment.created\""), std::string::npos);
  EXPECT_NE(content.find("\"action\": \"labs.experiment.started\""), std::string::npos);
  // The actor passed to start is recorded in the log.
  EXPECT_NE(content.find("\"actor_id\": \"" + kActor + "\""), std::string::npos);
}

TEST_F(ExperimentCommands, OverlappingRunsKeepEveryChange) {
  ASSERT_EQ(zz({"experiment", "list"}).status, 0);
  // start launches a process without waiting for it and does not go through zz, so --now is passed
  // explicitly to keep kNow as the clock.
  std::vector<Running> runs;
  constexpr int kRuns = 8;
  // All eight creates are launched before any is waited on, so their reads and writes of the one
  // state file can overlap.
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(start({"--now", kNow, "experiment", "create", "--tenant", kTenant, "--workspace", kWorkspace, "--name",
                          "parallel-" + std::to_string(i), "--description", "", "--owner", kOwner},
                         dir_.path()));
  }
  for (Running& r : runs) {
    const RunResult result = r.wait();
    EXPECT_EQ(result.status, 0) << result.err;
  }
  const std::string listing = zz({"experiment", "list"}).out;
  // Every create survives in the listing, and the chain holds one verifiable event per create, 8
  // in all.
  for (int i = 0; i < kRuns; ++i) EXPECT_NE(listing.find("parallel-" + std::to_string(i)), std::string::npos);
  expect_verifiable_chain(state(), kRuns);
}

}  // namespace
}  // namespace zz_e2e

namespace zz_e2e {
namespace {

// A stored experiment with some members replaced or removed.
std::string state_with_experiment(const std::string& key, const std::string& members) {
  // A state holding only the one experiment under `key`, a fixed seed of 0 to 31, and empty flags,
  // consents and evaluations.
  return "{\"signing_key_seed\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,"
         "31],\"registry\":{\"experiments\":{\"" + key + "\":{" + members +
         "}},\"flags\":{},\"consents\":{},\"evaluations\":[]}}";
}

// Starts from a valid Active experiment whose id equals kTenant, the key the accepted cases use.
// An override with empty text removes that member, any other replaces its value, and names not in
// the base list are appended in map order.
std::string experiment_members(const std::map<std::string, std::string>& overrides) {
  std::vector<std::pair<std::string, std::string>> members = {
      {"experiment_id", "\"" + kTenant + "\""},
      {"tenant_id", "\"" + kTenant + "\""},
      {"workspace_id", "\"" + kWorkspace + "\""},
      {"name", "\"n\""},
      {"description", "\"d\""},
      {"owner_principal_id", "\"" + kOwner + "\""},
      {"risk_level", "\"standard\""},
      {"status", "\"active\""},
      {"created_at", "\"2025-01-01T00:00:00Z\""},
      {"updated_at", "\"2025-01-02T00:00:00Z\""},
      {"started_at", "\"2025-01-02T00:00:00Z\""},
  };
  std::string out;
  for (auto& [name, value] : members) {
    auto it = overrides.find(name);
    // An empty override means the member is left out altogether, which tests a missing field.
    if (it != overrides.end() && it->second.empty()) continue;
    if (!out.empty()) out += ",";
    out += "\"" + name + "\":" + (it != overrides.end() ? it->second : value);
  }
  for (const auto& [name, value] : overrides) {
    // Overrides for members the base lacks, such as ended_at or expires_at, are added after the
    // base members.
    const bool known = std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
    if (!known) out += ",\"" + name + "\":" + value;
  }
  return out;
}

TEST(StoredExperiments, InvalidRecordsRefuseTheWholeState) {
  const std::string prefix = "error: state file is corrupt or from an incompatible version: ";
  struct Case {
    std::string key;
    std::map<std::string, std::string> overrides;
    std::string error;  // empty: the state reads
  };
  // Three states are accepted: the base, ended_at equal to started_at, and null started_at and
  // expires_at. Then come ended_at one second before started_at, security-relevant with no expiry,
  // expiry equal to creation, a removed status, an unknown risk variant, an unparsable timestamp
  // and a key that is not a UUID.
  const std::vector<Case> cases = {
      {kTenant, {}, ""},
      {kTenant, {{"ended_at", "\"2025-01-02T00:00:00Z\""}}, ""},
      {kTenant, {{"started_at", "null"}, {"expires_at", "null"}}, ""},
      {kTenant, {{"ended_at", "\"2025-01-01T23:59:59Z\""}}, "experiment ended before it started"},
      {kTenant, {{"risk_level", "\"security_relevant\""}},
       "security-relevant experiments must declare an expiry \u2014 an experiment cannot be left silently on forever"},
      {kTenant, {{"expires_at", "\"2025-01-01T00:00:00Z\""}}, "expiry is not after creation time"},
      {kTenant, {{"status", ""}}, "missing field `status`"},
      {kTenant, {{"risk_level", "\"high\""}}, "unknown variant `high`, expected `standard` or `security_relevant`"},
      {kTenant, {{"created_at", "\"yesterday\""}},
       "validation failed: invalid RFC 3339 timestamp yesterday: the 'year' component could not be parsed"},
      {"not-a-uuid", {}, "UUID parsing failed: invalid character: found `n` at 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.empty() ? "accepted" : c.error);
    TempDir dir;
    const std::string path = dir.file("vellari.state.json");
    const std::string content = state_with_experiment(c.key, experiment_members(c.overrides));
    write_file(path, content);
    // Any command that loads the state would do; list is used because a good state shows the
    // experiment.
    const RunResult r = run({"experiment", "list"}, dir.path());
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      // An accepted state lists the experiment first, and its id is the key.
      EXPECT_EQ(r.out.substr(0, 36), c.key);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, prefix + c.error + "\n");
      // A refused state file is left byte for byte as written.
      EXPECT_EQ(read_file(path), content);
    }
  }
}

}  // namespace
}  // namespace zz_e2e
