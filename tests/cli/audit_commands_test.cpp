// The audit command group end to end: a log built by real commands, read,
// pinned and verified, and every kind of tampering named.

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "audit/audit_chain.hpp"
#include "cli_harness.hpp"
#include "contracts/json.hpp"
#include "crypto/keys.hpp"
#include "test_support/json_text.hpp"

namespace zz_e2e {
namespace {

namespace json = zz::contracts::json;

using namespace zz_fixed::records;
using zz_test::compact_in_order;

// getline drops each newline and adds no empty entry after a final one, so N printed lines give N
// entries.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The signing key of a state document's seed.
zz::crypto::SigningKey key_of(const json::Document& state) {
  // Each of the state's 32 signing_key_seed numbers is narrowed to a byte; the tests use the
  // resulting key to learn the verifying key the CLI should report.
  std::array<std::uint8_t, 32> seed{};
  for (rapidjson::SizeType i = 0; i < seed.size(); ++i) {
    seed[i] = static_cast<std::uint8_t>(state["signing_key_seed"][i].GetUint());
  }
  return zz::crypto::SigningKey::from_bytes(seed);
}

class AuditCommands : public ::testing::Test {
 protected:
  // Prepends --state and runs at the fixed kNow in the test's temporary directory; another
  // state_name gives an independent state that starts with no events.
  RunResult zz(std::vector<std::string> args, const std::string& state_name = "vellari.state.json") {
    std::vector<std::string> full = {"--state", state_name};
    full.insert(full.end(), args.begin(), args.end());
    return run_at(kNow, full, dir_.path());
  }

  std::string create(const std::string& name, const std::string& state_name = "vellari.state.json") {
    // The id is taken from the single output line; if the line does not match, an empty string is
    // returned and later steps fail on it.
    const RunResult r = zz({"experiment", "create", "--tenant", kTenant, "--workspace", kWorkspace, "--name", name,
                            "--description", "d", "--owner", kOwner},
                           state_name);
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(r.out, m, std::regex("created experiment ([0-9a-f-]{36}) .*\n"))) << r.out;
    return m.size() > 1 ? m[1].str() : std::string();
  }

  void transition(const std::string& verb, const std::string& id,
                  const std::string& state_name = "vellari.state.json") {
    // Each successful transition appends one audit event, acted by kActor.
    const RunResult r = zz({"experiment", verb, "--experiment", id, "--actor", kActor}, state_name);
    EXPECT_EQ(r.status, 0) << r.err;
  }

  // Four events: A created, A started, B created, A paused.
  void build_history() {
    // The ids are kept in a_ and b_ so that tests can filter and edit by target.
    a_ = create("alpha");
    transition("start", a_);
    b_ = create("beta");
    transition("pause", a_);
  }

  std::string state_path() const { return dir_.file("vellari.state.json"); }
  std::string state_text() const { return read_file(state_path()); }
  json::Document state_doc() const {
    auto doc = json::parse(state_text());
    EXPECT_TRUE(doc.has_value());
    // When the state does not parse, this returns an empty document after the expectation has
    // recorded why.
    return doc ? std::move(*doc) : json::Document();
  }
  // Writes the edited document back as pretty JSON, so an edit reaches the CLI through an ordinary
  // state file.
  void write_state(const json::Document& doc) { write_file(state_path(), json::write_pretty(doc)); }

  // Runs `args` against a state that must not change, expecting the failure `message`.
  void expect_refusal(const std::vector<std::string>& args, const std::string& message) {
    // The text is captured, so any write by a refused command is caught byte for byte.
    const std::string before = state_text();
    const RunResult r = zz(args);
    // Refusals exit with status 1 and one error line on stderr; usage errors further down exit
    // with 2 instead.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + message + "\n");
    EXPECT_EQ(state_text(), before);
  }

  TempDir dir_;
  std::string a_;
  std::string b_;
};

TEST_F(AuditCommands, LogPrintsOneAlignedLinePerEventOldestFirst) {
  // Each line holds the sequence, time, action, actor and target, separated by two spaces. The
  // action column is padded to the longest action: started has one more character than paused,
  // hence three spaces after paused. The time is the same in every line because every command runs
  // at kNow.
  build_history();
  const RunResult r = zz({"audit", "log"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string owner = "user:" + kOwner;
  const std::string actor = "user:" + kActor;
  EXPECT_EQ(r.out,
            "1  2025-03-01T10:00:00Z  labs.experiment.created  " + owner + "  experiment:" + a_ + "  success\n" +
                "2  2025-03-01T10:00:00Z  labs.experiment.started  " + actor + "  experiment:" + a_ + "  success\n" +
                "3  2025-03-01T10:00:00Z  labs.experiment.created  " + owner + "  experiment:" + b_ + "  success\n" +
                "4  2025-03-01T10:00:00Z  labs.experiment.paused   " + actor + "  experiment:" + a_ + "  success\n");

  // A state with no events prints nothing and still succeeds.
  const RunResult empty = zz({"audit", "log"}, "fresh.json");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
}

TEST_F(AuditCommands, LogFiltersCombine) {
  // Filters combine with AND. --since keeps sequences strictly above its value: 1 drops event 1, 0
  // drops nothing, 4 drops all. --limit keeps the last N matches: a_'s events 1, 2 and 4 with
  // limit 2 leave 2 and 4, and a limit above the count keeps every match.
  build_history();
  struct Case {
    std::vector<std::string> filters;
    std::vector<std::string> sequences;
  };
  const std::vector<Case> cases = {
      {{"--action", "labs.experiment.created"}, {"1", "3"}},
      {{"--target", a_}, {"1", "2", "4"}},
      {{"--target", a_, "--since", "1"}, {"2", "4"}},
      {{"--target", a_, "--limit", "2"}, {"2", "4"}},
      {{"--action", "labs.experiment.created", "--limit", "1"}, {"3"}},
      {{"--since", "2", "--limit", "5"}, {"3", "4"}},
      {{"--action", "labs.experiment.created", "--target", b_, "--since", "0"}, {"3"}},
      {{"--since", "4"}, {}},
      {{"--action", "labs.experiment.killed"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"audit", "log"};
    args.insert(args.end(), c.filters.begin(), c.filters.end());
    SCOPED_TRACE(testing::PrintToString(c.filters));
    const RunResult r = zz(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> sequences;
    // The sequence is the text before the first space of each line.
    for (const std::string& line : lines_of(r.out)) sequences.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(sequences, c.sequences);
  }
}

TEST_F(AuditCommands, LogJsonGivesEachStoredRecordOnOneLine) {
  // --json prints each stored record compactly, members in stored order, one per line. The
  // filtered run shows that --json is also accepted before the command group, and that --limit 1
  // keeps a_'s newest event, record 4.
  build_history();
  const json::Document state = state_doc();
  const auto& stored = state["audit_log"];
  ASSERT_EQ(stored.Size(), 4u);

  const RunResult all = zz({"audit", "log", "--json"});
  ASSERT_EQ(all.status, 0) << all.err;
  const std::vector<std::string> lines = lines_of(all.out);
  ASSERT_EQ(lines.size(), 4u);
  for (rapidjson::SizeType i = 0; i < stored.Size(); ++i) EXPECT_EQ(lines[i], compact_in_order(stored[i]));
  // Pins that a record begins with its event and that the event begins with event_id.
  EXPECT_EQ(lines[0].substr(0, 22), R"({"event":{"event_id":")");

  const RunResult filtered = zz({"--json", "audit", "log", "--target", a_, "--limit", "1"});
  ASSERT_EQ(filtered.status, 0) << filtered.err;
  EXPECT_EQ(filtered.out, lines[3] + "\n");
}

TEST_F(AuditCommands, HeadShowsThePositionAndTheKey) {
  // A fresh state already has a key, so head shows sequence 0 and none; after four events it shows
  // the state's chain_head. In text form the values follow a 13-character label column. The JSON
  // members come in name order, and a state with no events gives a null head.
  const RunResult fresh = zz({"audit", "head"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  const auto key = key_of(state_doc()).verifying_key();
  EXPECT_EQ(fresh.out, "sequence     0\nhead         none\npublic_key   " + key.to_hex() + "\nfingerprint  " +
                           key.fingerprint() + "\n");

  build_history();
  const std::string head = state_doc()["chain_head"].GetString();
  const RunResult text = zz({"audit", "head"});
  EXPECT_EQ(text.out, "sequence     4\nhead         " + head + "\npublic_key   " + key.to_hex() + "\nfingerprint  " +
                          key.fingerprint() + "\n");
  const RunResult js = zz({"audit", "head", "--json"});
  EXPECT_EQ(js.out, "{\"fingerprint\":\"" + key.fingerprint() + "\",\"head\":\"" + head + "\",\"public_key\":\"" +
                        key.to_hex() + "\",\"sequence\":4}\n");
  EXPECT_NE(zz({"--json", "audit", "head"}, "other.json").out.find(",\"head\":null,"), std::string::npos);
}

TEST_F(AuditCommands, VerifyAcceptsALogBuiltByRealCommands) {
  // verify reports the event count, the head and the key fingerprint. Passing the state's own key
  // in hex through --public-key also passes, and the JSON form lists events, fingerprint and head
  // in name order.
  const RunResult empty = zz({"audit", "verify"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  const auto key = key_of(state_doc()).verifying_key();
  EXPECT_EQ(empty.out, "audit log verified: 0 event(s), head none, key fingerprint " + key.fingerprint() + "\n");

  build_history();
  const std::string head = state_doc()["chain_head"].GetString();
  const RunResult text = zz({"audit", "verify"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out, "audit log verified: 4 event(s), head " + head + ", key fingerprint " + key.fingerprint() + "\n");
  const RunResult js = zz({"audit", "verify", "--json", "--public-key", key.to_hex()});
  ASSERT_EQ(js.status, 0) << js.err;
  EXPECT_EQ(js.out, "{\"events\":4,\"fingerprint\":\"" + key.fingerprint() + "\",\"head\":\"" + head + "\"}\n");
}

TEST_F(AuditCommands, VerifyNamesEveryKindOfTampering) {
  // Each case edits a freshly parsed copy of the state, writes it, expects verify to refuse with
  // the first broken link named, and then restores the original text so that edits never stack.
  // Event numbers in messages are 1-based positions, equal to the sequences build_history
  // produced.
  build_history();
  const std::string original = state_text();
  using Edit = std::function<void(json::Document&)>;
  struct Case {
    const char* name;
    Edit edit;
    std::string message;
  };
  auto swap_events = [](json::Document& d, rapidjson::SizeType i, rapidjson::SizeType j) {
    json::Value& log = d["audit_log"];
    log[i].Swap(log[j]);
  };
  const std::vector<Case> cases = {
      {"a changed action",
       [](json::Document& d) { d["audit_log"][1]["event"]["action"].SetString("labs.experiment.startee"); },
       "audit event 2: signature does not verify"},
      {"a changed target", [&](json::Document& d) {
         // Points event 3, b_'s creation, at a_ instead; only its signature breaks.
         d["audit_log"][2]["event"]["target"]["target_id"].SetString(rapidjson::StringRef(a_.c_str()));
       },
       "audit event 3: signature does not verify"},
      {"a changed time", [](json::Document& d) {
         // Moves event 1's occurred_at by one second.
         d["audit_log"][0]["event"]["occurred_at"].SetString("2025-03-01T10:00:01Z");
       },
       "audit event 1: signature does not verify"},
      {"a removed event", [](json::Document& d) { d["audit_log"].Erase(d["audit_log"].Begin() + 1); },
       "audit event 2: sequence 3, expected 2"},
      {"a removed and renumbered event",
       [](json::Document& d) {
         // Removing event 2 and renumbering the rest, chain_sequence included, hides the gap from
         // the sequence checks; the break then shows in the hash link, because the new event 2
         // still links to the removed event.
         json::Value& log = d["audit_log"];
         log.Erase(log.Begin() + 1);
         log[1]["sequence"].SetUint64(2);
         log[2]["sequence"].SetUint64(3);
         d["chain_sequence"].SetUint64(3);
       },
       "audit event 2: previous_event_hash does not match event 1"},
      {"a duplicated event",
       [](json::Document& d) {
         // Appending a copy of event 2 makes a fifth record whose stored sequence is still 2.
         json::Value copy(d["audit_log"][1], d.GetAllocator());
         d["audit_log"].PushBack(copy, d.GetAllocator());
       },
       "audit event 5: sequence 2, expected 5"},
      {"reordered events", [&](json::Document& d) { swap_events(d, 1, 2); }, "audit event 2: sequence 3, expected 2"},
      {"reordered and renumbered events",
       [&](json::Document& d) {
         // Renumbering the swapped records moves the failure from the sequence check to the hash
         // link at position 2.
         swap_events(d, 1, 2);
         d["audit_log"][1]["sequence"].SetUint64(2);
         d["audit_log"][2]["sequence"].SetUint64(3);
       },
       "audit event 2: previous_event_hash does not match event 1"},
      {"the last event cut off", [](json::Document& d) { d["audit_log"].PopBack(); },
       "chain_head does not match audit event 3, the last in the log"},
      {"a changed head",
       [](json::Document& d) {
         // Setting chain_head to event 4's previous_event_hash points the head at event 3 while
         // the log stays whole. In the cut-off case chain_sequence still says 4, yet the head
         // mismatch is what gets reported.
         json::Value previous(d["audit_log"][3]["event"]["previous_event_hash"], d.GetAllocator());
         d["chain_head"] = previous;
       },
       "chain_head does not match audit event 4, the last in the log"},
      {"a changed sequence", [](json::Document& d) { d["chain_sequence"].SetUint64(5); },
       "chain_sequence is 5, but the log ends at audit event 4"},
      {"a changed seed",
       [](json::Document& d) {
         // Changing one seed byte leaves the log as written, but the key derived from the seed
         // fails on event 1; the modulo keeps the value a byte.
         json::Value& first = d["signing_key_seed"][0];
         first.SetUint((first.GetUint() + 1) % 256);
       },
       "audit event 1: signature does not verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Document doc = state_doc();
    c.edit(doc);
    write_state(doc);
    expect_refusal({"audit", "verify"}, c.message);
    // Restores the original text so that the next case starts from the unedited state.
    write_file(state_path(), original);
  }

  // A changed byte in the file itself, not through the document.
  std::string bytes = original;
  const auto at = bytes.find("labs.experiment.paused");
  ASSERT_NE(at, std::string::npos);
  // at + 5 is the e of experiment inside event 4's action, so the file still parses while that
  // event's signature fails.
  bytes[at + 5] = 'E';
  write_file(state_path(), bytes);
  expect_refusal({"audit", "verify"}, "audit event 4: signature does not verify");
}

TEST_F(AuditCommands, PinnedHeadSurvivesLaterCommandsButNotARollback) {
  // Pins the head after event 2, then shows three outcomes: later appends still verify under the
  // pin; rolling back to one event reports the pinned event missing; a different event 2 written
  // over the rollback reports a head mismatch.
  a_ = create("alpha");
  // The state text after one event, kept for the rollback.
  const std::string after_one = state_text();
  transition("start", a_);
  const json::Document pinned = state_doc();
  const std::string head = pinned["chain_head"].GetString();

  create("beta");
  transition("pause", a_);
  const std::vector<std::string> pin = {"audit", "verify", "--expect-head", head, "--expect-sequence", "2"};
  const RunResult later = zz(pin);
  EXPECT_EQ(later.status, 0) << later.err;
  // Only the 32-character prefix is compared, since the rest holds the new head and the
  // fingerprint.
  EXPECT_EQ(later.out.substr(0, 32), "audit log verified: 4 event(s), ");

  // Back to the state before the pinned event.
  write_file(state_path(), after_one);
  expect_refusal(pin, "pinned audit event 2 is missing: the log ends at audit event 1");

  // ...and a history rewritten from there: another event now stands at 2.
  transition("retire", a_);
  // retire appends a different second event, so sequence 2 exists again but its hash no longer
  // equals the pin.
  expect_refusal(pin, "audit event 2 does not match the pinned head " + head);
}

TEST_F(AuditCommands, PublicKeyOfAnotherStateFails) {
  // Verifying under another state's key fails at event 1. Re-signing the whole log under a new
  // seed makes the state verify on its own, but not under the key recorded earlier. Replacing only
  // the seed is refused with a message that the seed does not belong to --public-key, even though
  // the log itself still verifies under that key.
  build_history();
  const std::string original = state_text();
  const auto own_key = key_of(state_doc()).verifying_key();
  create("gamma", "other.json");
  const auto other_key = key_of(*json::parse(read_file(dir_.file("other.json")))).verifying_key();

  expect_refusal({"audit", "verify", "--public-key", other_key.to_hex()}, "audit event 1: signature does not verify");

  // The seed replaced and the whole log re-signed: consistent in itself, but
  // not under the key recorded earlier.
  json::Document doc = state_doc();
  std::array<std::uint8_t, 32> new_seed{};
  new_seed.fill(42);
  const auto new_key = zz::crypto::SigningKey::from_bytes(new_seed);
  // Every event is appended again to a fresh AuditChain under new_key, and each record is replaced
  // with the re-signed one, so hashes and signatures are recomputed in order.
  auto log = json::read<std::vector<zz::audit::SignedAuditEvent>>(doc["audit_log"]);
  ASSERT_TRUE(log.has_value());
  zz::audit::AuditChain chain;
  for (auto& record : *log) record = *chain.append(record.event, new_key);
  // All 42 matches new_key's seed; chain_head takes the head of the new chain.
  for (rapidjson::SizeType i = 0; i < 32; ++i) doc["signing_key_seed"][i].SetUint(42);
  doc["audit_log"] = json::write(*log, doc.GetAllocator());
  doc["chain_head"] = json::write(*chain.head, doc.GetAllocator());
  write_state(doc);
  // Without --public-key the state's own seed decides, so the rewritten state verifies.
  EXPECT_EQ(zz({"audit", "verify"}).status, 0);
  expect_refusal({"audit", "verify", "--public-key", own_key.to_hex()}, "audit event 1: signature does not verify");

  // Only the seed replaced: the log still verifies under the recorded key, but
  // the state would sign what comes next with another one.
  write_file(state_path(), original);
  json::Document swapped = state_doc();
  // Only the seed changes here; the log and head stay as the original key signed them.
  for (rapidjson::SizeType i = 0; i < 32; ++i) swapped["signing_key_seed"][i].SetUint(42);
  write_state(swapped);
  expect_refusal({"audit", "verify", "--public-key", own_key.to_hex()},
                 "signing_key_seed does not belong to --public-key: the state signs with the key of fingerprint " +
                     new_key.verifying_key().fingerprint());
}

TEST_F(AuditCommands, MalformedOptionValuesAreRefused) {
  // Each bad value is refused with status 1 and leaves the state unchanged. When two values are
  // bad, --since is reported before --limit and --expect-head before --expect-sequence, whatever
  // their order on the command line. 18446744073709551616 is one past the largest 64-bit value,
  // and a leading + is refused. --since accepts 0, but --limit and --expect-sequence need 1 or
  // more. A --public-key must be 64 hex digits and then decode as a key.
  build_history();
  const std::string hash = state_doc()["chain_head"].GetString();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"audit", "log", "--since", "x1"}, "--since must be a sequence number, got \"x1\""},
      {{"audit", "log", "--since", "18446744073709551616"},
       "--since must be a sequence number, got \"18446744073709551616\""},
      {{"audit", "log", "--since", "+1"}, "--since must be a sequence number, got \"+1\""},
      {{"audit", "log", "--limit", "0"}, "--limit must be a whole number of 1 or more, got \"0\""},
      {{"audit", "log", "--limit", "1.5", "--since", "x"}, "--since must be a sequence number, got \"x\""},
      {{"audit", "verify", "--expect-sequence", "0", "--expect-head", hash},
       "--expect-sequence must be a sequence number of 1 or more, got \"0\""},
      {{"audit", "verify", "--expect-head", "blake3:abc", "--expect-sequence", "x"},
       "--expect-head: validation failed: content hash digest must be 64 hex characters, got 3"},
      {{"audit", "verify", "--expect-head", "nohash", "--expect-sequence", "1"},
       "--expect-head: validation failed: content hash must be 'algorithm:hex', got \"nohash\""},
      {{"audit", "verify", "--expect-head", hash}, "--expect-head requires --expect-sequence"},
      {{"audit", "verify", "--expect-sequence", "2"}, "--expect-sequence requires --expect-head"},
      {{"audit", "verify", "--public-key", "abc"}, "--public-key must be 64 hexadecimal digits, got \"abc\""},
      {{"audit", "verify", "--public-key", std::string(63, 'a') + "g"},
       "--public-key must be 64 hexadecimal digits, got \"" + std::string(63, 'a') + "g\""},
      {{"audit", "verify", "--public-key", "02" + std::string(62, '0')},
       "--public-key: validation failed: invalid ed25519 public key: signature error: Cannot decompress Edwards point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    expect_refusal(c.args, c.message);
  }

  // An unknown option, a missing option value, a bare group and an unknown subcommand are usage
  // errors: status 2, no stdout, some stderr, and the state file untouched.
  const std::string before = state_text();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"audit", "verify", "--strict"}, {"audit", "log", "--since"}, {"audit"}, {"audit", "list"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const RunResult r = zz(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err, "");
  }
  EXPECT_EQ(state_text(), before);
}

TEST_F(AuditCommands, HelpListsTheGroup) {
  // Help runs through run() without --state, and checks only that the group, its three commands,
  // its summary and verify's value-taking options appear somewhere in the output.
  const RunResult top = run({"--help"}, dir_.path());
  EXPECT_NE(top.out.find("audit"), std::string::npos);
  const RunResult group = run({"help", "audit"}, dir_.path());
  ASSERT_EQ(group.status, 0);
  for (const char* word : {"log", "head", "verify", "Show and verify the signed, hash-chained audit log"}) {
    EXPECT_NE(group.out.find(word), std::string::npos) << word;
  }
  const RunResult verify = run({"audit", "verify", "--help"}, dir_.path());
  for (const char* word : {"--public-key HEX", "--expect-head HASH", "--expect-sequence N"}) {
    EXPECT_NE(verify.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace zz_e2e
