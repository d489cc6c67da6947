// Signed snapshots end to end: `snapshot publish` and `snapshot verify`, and
// `serve --snapshot` as an evaluation replica polling a file or a static file
// server on 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cli_harness.hpp"
#include "consent_test_support.hpp"
#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "test_support/json_text.hpp"
#include "serve_support.hpp"

namespace zz_e2e {
namespace {

namespace json = zz::contracts::json;
using zz_test::parsed;

// Every zz_key run supplies this through VELLARI_POLICY_PASSPHRASE, so keys sealed by keygen open
// only with this value; the "wrong passphrase" case relies on that.
const std::string kPassphrase = "a long snapshot passphrase";
// Used as the targetingKey in replica requests and as --subject in `flag evaluate`, so replica
// answers and CLI evaluations are computed for the same subject.
const std::string kSubject = "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9";

// Builds the JSON body of an OFREP evaluation request: a context whose targetingKey is `subject`
// and whose tenant and workspace are the fixture's kTenant and kWorkspace.
std::string context_body(const std::string& subject) {
  return R"({"context":{"targetingKey":")" + subject + R"(","tenantId":")" + kTenant + R"(","workspaceId":")" +
         kWorkspace + "\"}}";
}

// Returns `instant` moved forward by `seconds`, in RFC 3339. For example, later(kNow, 301) is
// 2030-01-01T00:05:01Z, one second past the 00:05:00 expiry of a snapshot published at kNow for
// five minutes. The parse result is dereferenced, so `instant` must be a valid timestamp.
std::string later(const std::string& instant, std::int64_t seconds) {
  return zz::contracts::Timestamp::from_str(instant)->saturating_add_seconds(seconds).to_rfc3339();
}

// Tests call keygen("snap.key") before publish, because publish signs with snap.key. keygen seals
// signing keys in the working directory, build_state fills the state file, and publish signs a
// snapshot of that state.
class SnapshotCommands : public ConsentFixture {
 protected:
  // Same as zz, but with the passphrase in the environment, which any command that seals or opens
  // a ruleset-signing key needs.
  RunResult zz_key(std::vector<std::string> args, const std::string& now = kNow) {
    return zz(std::move(args), now, {{"VELLARI_POLICY_PASSPHRASE", kPassphrase}});
  }

  // A sealed key in `name`; its public key.
  std::string keygen(const std::string& name) {
    // keygen prints an "--add <hex>" hint. The 64 hex digits after it are the public key that
    // `snapshot verify` and `serve` take as --public-key.
    const RunResult r = zz_key({"policy", "keygen", "--out", name});
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.out, m, std::regex("--add ([0-9a-f]{64})")));
    // If nothing matched, m has no capture group, so an empty string comes back and the EXPECT
    // above has already recorded the failure.
    return m.size() > 1 ? m[1].str() : std::string();
  }

  // A security-relevant flag under consent, a guarded one and a standard one.
  void build_state() {
    const std::string secure = experiment("security-relevant", "2030-02-01T00:00:00Z");
    const std::string standard = experiment("standard", "");
    // secure gets a rule serving true to everyone and is enabled only after consent for its
    // experiment is granted. A fresh replica therefore answers it true with reason SPLIT.
    flags_["secure"] = flag(secure, "secure");
    EXPECT_EQ(zz({"flag", "add-rule", "--flag", flags_["secure"], "--name", "everyone", "--criteria",
                  "percentage:100", "--outcome", "bool:true", "--actor", kAdmin})
                  .status,
              0);
    // This grant is the single consent that `snapshot verify` reports as "1 consent(s)".
    id_after(grant("experiment:" + secure, "2030-01-01T12:00:00Z"), "granted consent");
    EXPECT_EQ(zz({"flag", "enable", "--flag", flags_["secure"], "--actor", kAdmin}).status, 0);
    // mfa is security-relevant but guarded by authentication, with default true and no rule. A
    // replica answers it STATIC and keeps it true even after the snapshot expires.
    flags_["mfa"] = flag(secure, "mfa", {"--risk", "security-relevant", "--guard", "authentication", "--default",
                                         "bool:true"});
    // plain is a standard flag, default false, with a rule serving true to everyone. Turning its
    // kill-switch on or off is how the tests change the state and move the chain sequence.
    flags_["plain"] = flag(standard, "plain", {"--default", "bool:false"});
    EXPECT_EQ(zz({"flag", "add-rule", "--flag", flags_["plain"], "--name", "everyone", "--criteria",
                  "percentage:100", "--outcome", "bool:true", "--actor", kAdmin})
                  .status,
              0);
    EXPECT_EQ(zz({"flag", "enable", "--flag", flags_["plain"], "--actor", kAdmin}).status, 0);
    // One recorded evaluation, which no snapshot may carry.
    EXPECT_EQ(zz({"flag", "evaluate", "--flag", flags_["plain"], "--tenant", kTenant, "--workspace", kWorkspace,
                  "--subject", kSubject})
                  .status,
              0);
  }

  // Publishes a snapshot of the current state to `out`, signed with snap.key, with the clock at
  // `now`. `extra` goes after the fixed arguments, e.g. {"--valid-for", "5m", "--json"}.
  RunResult publish(const std::string& out, const std::string& now = kNow, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"snapshot", "publish", "--out", out, "--signing-key", "snap.key"};
    args.insert(args.end(), extra.begin(), extra.end());
    return zz_key(args, now);
  }

  // A signed ruleset in `name`, signed with the snapshot key: another kind of signed document.
  void sign_ruleset(const std::string& name) {
    // The ruleset is signed with the same key as the snapshots. The signature alone therefore
    // cannot tell them apart, and verify has to reject it by the envelope's associated data
    // instead.
    write_file(dir_.file("ruleset.json"),
               R"({"ruleset_id":"5d1f0c9e-3b7a-4e21-9c4d-8a6b2f0e1d37","product_id":"vellari","version":1,)"
               R"("rules":[{"rule_id":"r","action":"vellari:consent.grant","effect":"deny"}]})");
    EXPECT_EQ(zz_key({"policy", "sign", "--in", "ruleset.json", "--signing-key", "snap.key", "--out", name}).status, 0);
  }

  // The audit chain position the state file holds.
  std::uint64_t sequence() { return parsed(state())["chain_sequence"].GetUint64(); }

  // Flag ids keyed by short name ("secure", "mfa", "plain"), filled by build_state. CLI commands
  // take the stored id, while answer() sends the short name as the OFREP flag key.
  std::map<std::string, std::string> flags_;
};

// Publishing must leave the state file byte for byte as it was and write an owner-only snapshot.
// Verifying it must need no state and create none.
TEST_F(SnapshotCommands, PublishWritesASignedSnapshotAndLeavesTheStateAsItWas) {
  const std::string key = keygen("snap.key");
  build_state();
  // Captured before publishing, so the equality check after publish proves the state file was not
  // touched.
  const std::string before = state();
  // --valid-for 5m from kNow gives the expires_at of 2030-01-01T00:05:00Z checked below. --json
  // turns stdout into one object with sorted keys.
  const RunResult published = publish("snap.json", kNow, {"--valid-for", "5m", "--json"});
  ASSERT_EQ(published.status, 0) << published.err;
  EXPECT_EQ(published.err, "");
  EXPECT_EQ(state(), before);
  const std::string bytes = read_file(dir_.file("snap.json"));
  EXPECT_EQ(file_mode(dir_.file("snap.json")), 0600U);
  // The pre-publish state supplies the chain head, the evaluation's context hash and the audit
  // seed that the snapshot must or must not contain.
  const json::Document state_doc = parsed(before);
  EXPECT_EQ(published.out, "{\"bytes\":" + std::to_string(bytes.size()) + ",\"chain_head\":\"" +
                               std::string(state_doc["chain_head"].GetString()) +
                               "\",\"expires_at\":\"2030-01-01T00:05:00Z\",\"sequence\":" +
                               std::to_string(sequence()) + "}\n");

  // Neither the audit-signing seed nor any log travels.
  for (const std::string needle : {"signing_key_seed", "evaluations", "audit_log", "context_hash"}) {
    EXPECT_EQ(bytes.find(needle), std::string::npos) << needle;
  }
  // build_state recorded exactly one evaluation. Its context hash must not occur anywhere in the
  // snapshot bytes, whatever field name it might travel under.
  const json::Value& evaluation = state_doc["registry"]["evaluations"][0];
  EXPECT_EQ(bytes.find(evaluation["context_hash"].GetString()), std::string::npos);
  // The state holds the seed as a JSON array of byte values. It is rebuilt here as lowercase hex,
  // two digits per byte, high nibble first (171 becomes "ab"), so a hex-encoded copy in the
  // snapshot would also be caught.
  std::string seed_hex;
  for (const auto& byte : state_doc["signing_key_seed"].GetArray()) {
    static constexpr char digits[] = "0123456789abcdef";
    seed_hex += digits[byte.GetUint() >> 4];
    seed_hex += digits[byte.GetUint() & 0xF];
  }
  EXPECT_EQ(bytes.find(seed_hex), std::string::npos);

  // Without --json, publish reports in prose and overwrites the existing snap.json. No --valid-for
  // is given, and the reported expiry is still 00:05:00Z, so the default validity is five minutes.
  const RunResult text = publish("snap.json", kNow);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "snapshot of chain sequence " + std::to_string(sequence()) +
                          " written to snap.json (0600), valid until 2030-01-01T00:05:00Z\n");

  // Checked in a directory without any state, which it leaves without one.
  TempDir elsewhere;
  // An absolute path, because verify runs from another directory.
  const std::string path = dir_.file("snap.json");
  // Checked 60 seconds after publishing, inside the five-minute window, from a TempDir holding no
  // state.
  const RunResult verified = run_at(later(kNow, 60), {"snapshot", "verify", "--in", path, "--public-key", key},
                                    elsewhere.path());
  ASSERT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, "snapshot " + path + " verified: signed by " + key + "\nchain sequence " +
                              std::to_string(sequence()) + ", head " + state_doc["chain_head"].GetString() +
                              "\npublished at 2030-01-01T00:00:00Z, valid until 2030-01-01T00:05:00Z\n"
                              "2 experiment(s), 3 flag(s), 1 consent(s)\n");
  // Verify must create nothing in its working directory, not even a state file.
  EXPECT_TRUE(list_dir(elsewhere.path()).empty());
  // Here the clock comes from a --now argument after the subcommand rather than through run_at,
  // and --json comes before the subcommand. The keys in the output are sorted.
  const RunResult as_json = run({"--json", "snapshot", "verify", "--in", path, "--public-key", key, "--now", kNow},
                                elsewhere.path());
  ASSERT_EQ(as_json.status, 0) << as_json.err;
  EXPECT_EQ(as_json.out, "{\"chain_head\":\"" + std::string(state_doc["chain_head"].GetString()) +
                             "\",\"consents\":1,\"experiments\":2,\"expires_at\":\"2030-01-01T00:05:00Z\",\"flags\":3,"
                             "\"published_at\":\"2030-01-01T00:00:00Z\",\"sequence\":" +
                             std::to_string(sequence()) + ",\"signer\":\"" + key + "\"}\n");
  EXPECT_TRUE(list_dir(elsewhere.path()).empty());
}

// Each case runs `snapshot verify` on one bad input and expects exit 1 with an exact stderr line.
// The exception is the last case, where one of two keys is enough to pass.
TEST_F(SnapshotCommands, VerifyRefusesWhatAReplicaRefuses) {
  const std::string key = keygen("snap.key");
  const std::string other = keygen("other.key");
  build_state();
  ASSERT_EQ(publish("snap.json").status, 0);
  std::string bytes = read_file(dir_.file("snap.json"));
  // at + 1 skips the opening quote, so the first letter of the first "plain" becomes 'P'. This is
  // a one-byte change that the signature must catch.
  const auto at = bytes.find("\"plain\"");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 1] = 'P';
  write_file(dir_.file("changed.json"), bytes);
  // A snapshot of the same state signed by other.key. It verifies only when other's public key is
  // among those given.
  ASSERT_EQ(zz_key({"snapshot", "publish", "--out", "other.json", "--signing-key", "other.key"}).status, 0);
  sign_ruleset("ruleset.snap");

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string now;
    int status;
    std::string err;
  };
  // The same message is used whether the bytes changed or the key differs, because verify tries
  // every --public-key and fails only if none matches.
  const std::string signature = "signature verification failed under every given public key";
  // "expired" runs at 00:05:01, past the default five minutes. "the state file" is valid JSON but
  // lacks the snapshot's fields. "a bad key" and "no key" fail before any file is read.
  const std::vector<Case> cases{
      {"one byte changed", {"--in", "changed.json", "--public-key", key}, kNow, 1,
       "error: snapshot changed.json: " + signature + "\n"},
      {"another key", {"--in", "other.json", "--public-key", key}, kNow, 1,
       "error: snapshot other.json: " + signature + "\n"},
      {"expired", {"--in", "snap.json", "--public-key", key}, later(kNow, 301), 1,
       "error: snapshot snap.json: expired at 2030-01-01T00:05:00Z\n"},
      {"a signed ruleset", {"--in", "ruleset.snap", "--public-key", key}, kNow, 1,
       "error: snapshot ruleset.snap: not a signed snapshot: validation failed: envelope associated data does not "
       "match the expected context\n"},
      {"the state file", {"--in", "vellari.state.json", "--public-key", key}, kNow, 1,
       "error: snapshot vellari.state.json: not a signed snapshot: missing field `format_version`\n"},
      {"missing", {"--in", "none.json", "--public-key", key}, kNow, 1, "error: none.json: No such file or directory\n"},
      {"a bad key", {"--in", "snap.json", "--public-key", "abc"}, kNow, 1,
       "error: --public-key must be 64 hexadecimal digits, got \"abc\"\n"},
      {"no key", {"--in", "snap.json"}, kNow, 1, "error: --public-key is required\n"},
      {"either key of a rotation", {"--in", "other.json", "--public-key", key, "--public-key", other}, kNow, 0, ""},
  };
  // Verify only reads. The state must be unchanged after all cases, including the one that
  // succeeds.
  const std::string before = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"snapshot", "verify"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Plain zz without the passphrase: verification needs only public keys, never the sealed
    // private key.
    const RunResult r = zz(args, c.now);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(state(), before);
}

// Every case must exit 1 with its exact message, write no s.json and leave the state as it was.
TEST_F(SnapshotCommands, PublishRefusals) {
  keygen("snap.key");
  build_state();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::map<std::string, std::string> with_passphrase{{"VELLARI_POLICY_PASSPHRASE", kPassphrase}};
  // "bad duration" has a number without a unit. "zero" has a unit but is refused as not longer
  // than 0s. The last two show that publish refuses an --out naming the state file or its own
  // signing key.
  const std::vector<Case> cases{
      {"bad duration", {"--out", "s.json", "--signing-key", "snap.key", "--valid-for", "5"}, with_passphrase,
       "error: --valid-for must be a number followed by s, m or h (such as 90s or 5m), got \"5\"\n"},
      {"zero", {"--out", "s.json", "--signing-key", "snap.key", "--valid-for", "0m"}, with_passphrase,
       "error: --valid-for must be longer than 0s\n"},
      {"no passphrase", {"--out", "s.json", "--signing-key", "snap.key"}, {},
       "error: a passphrase is required (--passphrase or VELLARI_POLICY_PASSPHRASE) to seal/open the "
       "ruleset-signing key\n"},
      {"wrong passphrase", {"--out", "s.json", "--signing-key", "snap.key"}, {{"VELLARI_POLICY_PASSPHRASE", "no"}},
       "error: could not unlock the ruleset-signing key \u2014 wrong passphrase, or a corrupted/tampered key file\n"},
      {"over the state", {"--out", "vellari.state.json", "--signing-key", "snap.key"}, with_passphrase,
       "error: --out vellari.state.json names the state file\n"},
      {"over the key", {"--out", "snap.key", "--signing-key", "snap.key"}, with_passphrase,
       "error: --out snap.key names the same file as --signing-key\n"},
  };
  const std::string before = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"snapshot", "publish"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Each case brings its own environment: "no passphrase" has none, and "wrong passphrase" has a
    // different value.
    const RunResult r = zz(args, kNow, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // Checked after every case, so a case that wrongly wrote s.json is caught at that case and not
    // later.
    EXPECT_FALSE(file_exists(dir_.file("s.json")));
  }
  EXPECT_EQ(state(), before);
}

// With --state naming a file that does not exist, publish fails with the I/O error and creates
// neither that state file nor the snapshot.
TEST_F(SnapshotCommands, PublishNeedsAnExistingStateAndCreatesNone) {
  keygen("snap.key");
  const RunResult r = zz({"--state", "missing.json", "snapshot", "publish", "--out", "s.json", "--signing-key",
                          "snap.key"},
                         kNow, {{"VELLARI_POLICY_PASSPHRASE", kPassphrase}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: reading/writing state file: No such file or directory\n");
  EXPECT_FALSE(file_exists(dir_.file("missing.json")));
  EXPECT_FALSE(file_exists(dir_.file("s.json")));
}

// A replica polling a snapshot file.
class SnapshotReplica : public SnapshotCommands {
 protected:
  // serve reads served.json every second and keeps its accepted position in replica.json. --now is
  // placed before `serve`, so the service clock starts at `now`.
  std::vector<std::string> replica_args(const std::string& key, const std::string& now = kNow) {
    return {"--now", now, "serve", "--snapshot", dir_.file("served.json"), "--public-key", key, "--poll", "1s",
            "--replica-state", dir_.file("replica.json")};
  }

  // The body of one flag's answer.
  json::Document answer(const ServeRun& server, const std::string& key) {
    // POSTs the OFREP single-flag evaluation for `key` with the kSubject context. A non-200 reply
    // is recorded as a failure, and the body is parsed either way.
    const HttpReply reply = http("POST", server.url("/ofrep/v1/evaluate/flags/" + key), context_body(kSubject));
    EXPECT_EQ(reply.status, 200) << reply.body;
    return parsed(reply.body);
  }

  std::uint64_t served_sequence(const ServeRun& server) {
    // The chain sequence of the snapshot being served, as the replica reports it in plain's answer
    // metadata.
    return answer(server, "plain")["metadata"]["chainSequence"].GetUint64();
  }

  // Moves a published file into place as a whole, as an upload would.
  void install(const std::string& name) {
    // Copies the file to a temporary name, then renames it over served.json. Because rename within
    // one directory replaces the target as a whole, a poll sees either the old file or the new
    // one, never a partial write.
    std::filesystem::copy_file(dir_.file(name), dir_.file("upload.tmp"),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(dir_.file("upload.tmp"), dir_.file("served.json"));
  }
};

TEST_F(SnapshotReplica, ServesTheNewestAcceptableSnapshotAndRefusesTheRest) {
  const std::string key = keygen("snap.key");
  keygen("other.key");
  build_state();
  ASSERT_EQ(publish("old.json").status, 0);
  // The kill-switch change that follows moves the state on, so new.json carries a sequence above
  // old_sequence, as the rollback message below requires.
  const std::uint64_t old_sequence = sequence();
  ASSERT_EQ(zz({"flag", "kill-switch", "on", "--flag", flags_["plain"], "--actor", kAdmin}).status, 0);
  ASSERT_EQ(publish("new.json").status, 0);
  const std::uint64_t new_sequence = sequence();
  // The replica starts on the newer snapshot, so installing old.json later counts as a rollback.
  install("new.json");

  ServeRun server(replica_args(key), dir_.path());
  ASSERT_TRUE(server.started()) << server.err_so_far();
  EXPECT_EQ(served_sequence(server), new_sequence);
  // replica.json records the accepted sequence and head, pretty-printed with a two-space indent
  // and no trailing newline.
  EXPECT_EQ(read_file(dir_.file("replica.json")),
            "{\n  \"chain_sequence\": " + std::to_string(new_sequence) + ",\n  \"chain_head\": \"" +
                std::string(parsed(state())["chain_head"].GetString()) + "\"\n}");

  // Each refused snapshot leaves the replica on the one it serves, and says why.
  std::string tampered = read_file(dir_.file("new.json"));
  tampered[tampered.find("\"plain\"") + 1] = 'P';
  write_file(dir_.file("tampered.json"), tampered);
  ASSERT_EQ(zz_key({"snapshot", "publish", "--out", "foreign.json", "--signing-key", "other.key"}).status, 0);
  // Published with the clock one day earlier, so its five minutes ended at 2029-12-31T00:05:00Z,
  // long before the replica's clock.
  ASSERT_EQ(publish("expired.json", "2029-12-31T00:00:00Z").status, 0);
  sign_ruleset("ruleset.snap");
  // Reasons name served.json, the file the replica polls, not the file that was installed.
  const std::string named = "snapshot " + dir_.file("served.json") + ": ";
  const std::vector<std::pair<std::string, std::string>> refusals{
      {"tampered.json", named + "signature verification failed under every given public key"},
      {"foreign.json", named + "signature verification failed under every given public key"},
      {"old.json", named + "sequence " + std::to_string(old_sequence) + " is lower than " +
                       std::to_string(new_sequence) + ", the highest this replica has accepted: refusing a rollback"},
      {"expired.json", named + "expired at 2029-12-31T00:05:00Z"},
      {"ruleset.snap", named + "not a signed snapshot: validation failed: envelope associated data does not match "
                               "the expected context"},
  };
  // i counts the refusals so far. After each install the reload-failure counter must reach i + 1,
  // and waiting for that also waits for the one-second poll to read the file.
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    const auto& [file, reason] = refusals[i];
    SCOPED_TRACE(file);
    install(file);
    const std::string failures = "zozidaruva_serve_reload_failures_total " + std::to_string(i + 1) + "\n";
    EXPECT_TRUE(eventually([&] { return http("GET", server.url("/metrics")).body.find(failures) != std::string::npos; }));
    const json::Document health = parsed(http("GET", server.url("/healthz")).body);
    // /healthz carries the exact reason of the latest refusal, the same text the warning on stderr
    // ends with.
    EXPECT_EQ(std::string(health["last_error"].GetString()), reason);
    EXPECT_TRUE(health["last_reload_failed"].GetBool());
    EXPECT_EQ(served_sequence(server), new_sequence);
    EXPECT_NE(server.err_so_far().find("warning: snapshot not used, still serving the previous one: " + reason + "\n"),
              std::string::npos);
  }
  const std::string metrics = http("GET", server.url("/metrics")).body;
  // Refusals by reason: two for signature (tampered.json, foreign.json) and one each for rollback,
  // expired and context. Stale stays 0 because the snapshot still being served is valid.
  for (const std::string line :
       {"zozidaruva_serve_snapshot_refusals_total{reason=\"signature\"} 2",
        "zozidaruva_serve_snapshot_refusals_total{reason=\"rollback\"} 1",
        "zozidaruva_serve_snapshot_refusals_total{reason=\"expired\"} 1",
        "zozidaruva_serve_snapshot_refusals_total{reason=\"context\"} 1", "zozidaruva_serve_snapshot_stale 0"}) {
    EXPECT_NE(metrics.find(line + "\n"), std::string::npos) << line << "\n" << metrics;
  }

  // A change published reaches the replica; the old snapshot stays refused.
  ASSERT_EQ(zz({"flag", "kill-switch", "off", "--flag", flags_["plain"], "--actor", kAdmin}).status, 0);
  // This state has a higher sequence than new.json, so the replica accepts it, which clears
  // last_error and last_reload_failed.
  ASSERT_EQ(publish("newest.json").status, 0);
  install("newest.json");
  EXPECT_TRUE(eventually([&] { return served_sequence(server) == sequence(); }));
  const json::Document health = parsed(http("GET", server.url("/healthz")).body);
  EXPECT_FALSE(health["last_reload_failed"].GetBool());
  EXPECT_TRUE(health["last_error"].IsNull());
  EXPECT_EQ(server.stop().status, 0);

  // After a restart the replica still refuses what it refused before.
  install("new.json");
  const RunResult restarted = run(replica_args(key), dir_.path());
  EXPECT_EQ(restarted.status, 1);
  EXPECT_EQ(restarted.err, "error: " + named + "sequence " + std::to_string(new_sequence) + " is lower than " +
                               std::to_string(sequence()) +
                               ", the highest this replica has accepted: refusing a rollback\n");
}

// With no snapshot accepted before, each bad snapshot or bad option makes serve exit 1 with empty
// stdout, and no case writes replica.json.
TEST_F(SnapshotReplica, FirstStartWithoutAnAcceptableSnapshotFails) {
  const std::string key = keygen("snap.key");
  build_state();
  ASSERT_EQ(publish("served.json").status, 0);
  const std::string named = "error: snapshot " + dir_.file("served.json") + ": ";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  };
  // "expired" starts the clock at 00:05:01. "no key" gives --snapshot alone. "key without
  // snapshot" uses an option that is only valid together with --snapshot.
  const std::vector<Case> cases{
      {"expired", replica_args(key, later(kNow, 301)), named + "expired at 2030-01-01T00:05:00Z\n"},
      {"missing",
       {"--now", kNow, "serve", "--snapshot", dir_.file("none.json"), "--public-key", key},
       "error: snapshot " + dir_.file("none.json") + ": No such file or directory\n"},
      {"no key", {"serve", "--snapshot", dir_.file("served.json")}, "error: --snapshot needs at least one --public-key\n"},
      {"key without snapshot", {"serve", "--public-key", key},
       "error: --public-key, --poll, --replica-state, --snapshot-token-file and --ca-file go with --snapshot\n"},
      {"bad poll", {"serve", "--snapshot", dir_.file("served.json"), "--public-key", key, "--poll", "1 s"},
       "error: --poll must be a number followed by s, m or h (such as 90s or 5m), got \"1 s\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // Port 0 lets the system choose, in case serve gets as far as listening.
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    const RunResult r = run(args, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(file_exists(dir_.file("replica.json")));
}

TEST_F(SnapshotReplica, AnExpiredSnapshotTurnsSecurityRelevantFlagsOffAndTheHealthCheckRed) {
  const std::string key = keygen("snap.key");
  build_state();
  // Valid for ten seconds, so it expires at 2030-01-01T00:00:10Z, the valid_until checked below.
  ASSERT_EQ(publish("served.json", kNow, {"--valid-for", "10s"}).status, 0);
  // The service clock starts eight seconds before the expiry and runs on.
  ServeRun server(replica_args(key, later(kNow, 2)), dir_.path());
  ASSERT_TRUE(server.started()) << server.err_so_far();
  // While the snapshot is fresh, secure answers true from its everyone rule.
  const json::Document fresh = answer(server, "secure");
  EXPECT_TRUE(fresh["value"].GetBool());
  EXPECT_EQ(std::string(fresh["reason"].GetString()), "SPLIT");
  EXPECT_EQ(http("GET", server.url("/healthz")).status, 200);

  // Expiry is reached by the service's own running clock. The wait allows up to 60 seconds for
  // /healthz to turn 503.
  ASSERT_TRUE(
      eventually([&] { return http("GET", server.url("/healthz")).status == 503; }, std::chrono::seconds(60)));
  // Once stale, the security-relevant flag with a rule is forced to false with reason STALE and
  // metadata reason snapshot_expired, and no rule is reported.
  const json::Document stale = answer(server, "secure");
  EXPECT_FALSE(stale["value"].GetBool());
  EXPECT_EQ(std::string(stale["reason"].GetString()), "STALE");
  EXPECT_EQ(std::string(stale["metadata"]["reason"].GetString()), "snapshot_expired");
  EXPECT_FALSE(stale["metadata"].HasMember("rule"));
  // The guarded flag keeps its default true with reason STATIC and is not turned off.
  const json::Document guarded = answer(server, "mfa");
  EXPECT_TRUE(guarded["value"].GetBool());
  EXPECT_EQ(std::string(guarded["reason"].GetString()), "STATIC");
  // Standard flags keep their last values.
  const json::Document standard = answer(server, "plain");
  EXPECT_TRUE(standard["value"].GetBool());
  EXPECT_EQ(std::string(standard["reason"].GetString()), "SPLIT");
  const json::Document health = parsed(http("GET", server.url("/healthz")).body);
  EXPECT_TRUE(health["stale"].GetBool());
  EXPECT_EQ(std::string(health["valid_until"].GetString()), "2030-01-01T00:00:10Z");
  EXPECT_NE(http("GET", server.url("/metrics")).body.find("zozidaruva_serve_snapshot_stale 1\n"), std::string::npos);

  // A fresh snapshot of the same state brings it back.
  ASSERT_EQ(publish("fresh.json", later(kNow, 60)).status, 0);
  install("fresh.json");
  EXPECT_TRUE(eventually([&] { return http("GET", server.url("/healthz")).status == 200; }));
  EXPECT_TRUE(answer(server, "secure")["value"].GetBool());
  EXPECT_EQ(server.stop().status, 0);
}

// A free port on 127.0.0.1 (for a server that cannot be told to pick one).
int free_port() {
  // Binds port 0 on loopback so the system assigns a free port, reads the port back with
  // getsockname, closes the socket, and returns the port in host byte order.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

const std::string kNginx = "/usr/sbin/nginx";

// nginx serving `root` on 127.0.0.1:`port` with `server_lines` in its server
// block, its files under `prefix`; stopped with the object.
class StaticFileServer {
 public:
  // Starts nginx at construction. The object owns the process until it is destroyed.
  StaticFileServer(const std::string& prefix, const std::string& root, int port, const std::string& server_lines)
      : running_(start(prefix, root, port, server_lines)) {}
  StaticFileServer(const StaticFileServer&) = delete;
  StaticFileServer& operator=(const StaticFileServer&) = delete;
  // SIGQUIT asks nginx to shut down gracefully. The destructor then waits up to 20 seconds for it
  // to exit.
  ~StaticFileServer() {
    ::kill(running_.pid(), SIGQUIT);
    running_.wait_for(std::chrono::seconds(20));
  }
  // nginx's stderr as the running process has captured it so far, used in assertion messages.
  [[nodiscard]] std::string err() const { return read_file(running_.err_path()); }

 private:
  // Everything nginx writes (pid, error log, temp paths) goes under `prefix`. "daemon off" keeps
  // the started process as nginx itself. `server_lines` is spliced right after the port in the
  // listen directive, so it must start with ";" or with further listen parameters such as " ssl;".
  static zz_test::Running start(const std::string& prefix, const std::string& root, int port,
                                const std::string& server_lines) {
    std::filesystem::create_directories(prefix + "/logs");
    // The snapshot is owner-only: as root, the workers must stay root to read it.
    write_file(prefix + "/nginx.conf",
               std::string(::geteuid() == 0 ? "user root;\n" : "") + "daemon off;\nworker_processes 1;\npid " +
                   prefix + "/nginx.pid;\nerror_log " + prefix +
                   "/logs/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                   "  client_body_temp_path " + prefix + "/body;\n  proxy_temp_path " + prefix + "/proxy;\n"
                   "  fastcgi_temp_path " + prefix + "/fastcgi;\n  uwsgi_temp_path " + prefix + "/uwsgi;\n"
                   "  scgi_temp_path " + prefix + "/scgi;\n  server {\n    listen 127.0.0.1:" +
                   std::to_string(port) + server_lines + "\n    root " + root + ";\n  }\n}\n");
    // -p sets the prefix and -c names the generated configuration.
    return zz_test::start_program({kNginx, "-p", prefix, "-c", prefix + "/nginx.conf"}, prefix);
  }

  zz_test::Running running_;
};

TEST_F(SnapshotReplica, TwoReplicasFollowAStaticFileServer) {
  const std::string nginx = "/usr/sbin/nginx";
  if (!std::filesystem::exists(nginx)) GTEST_SKIP() << "nginx is not installed";
  const std::string key = keygen("snap.key");
  build_state();
  std::filesystem::create_directories(dir_.file("www"));
  // Valid for one hour, so both replicas stay fresh for the whole test.
  ASSERT_EQ(publish("www/vellari.snapshot.json", kNow, {"--valid-for", "1h"}).status, 0);
  const int port = free_port();
  // ";" just ends the listen directive, which gives plain http.
  const StaticFileServer server(dir_.file("nginx"), dir_.file("www"), port, ";");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/vellari.snapshot.json";
  // nginx starts asynchronously. This waits until it actually serves the snapshot.
  ASSERT_TRUE(eventually([&] { return http("GET", url).status == 200; })) << server.err();

  std::vector<std::unique_ptr<ServeRun>> replicas;
  // Two replicas with the same URL and key, each keeping its own replica-state file.
  for (const std::string name : {"a", "b"}) {
    replicas.push_back(std::make_unique<ServeRun>(
        std::vector<std::string>{"--now", kNow, "serve", "--snapshot", url, "--public-key", key, "--poll", "1s", "--replica-state",
                                 dir_.file("replica-" + name + ".json")},
        dir_.path()));
    ASSERT_TRUE(replicas.back()->started()) << replicas.back()->err_so_far();
  }

  // Their answers equal `flag evaluate` on the authoritative state, before and after a change.
  const auto agree = [&](const std::string& flag_key) {
    const RunResult evaluated =
        zz({"--json", "flag", "evaluate", "--flag", flags_[flag_key], "--tenant", kTenant, "--workspace", kWorkspace,
            "--subject", kSubject});
    EXPECT_EQ(evaluated.status, 0) << evaluated.err;
    const bool expected = evaluated.out.find("Bool(true)") != std::string::npos;
    for (const auto& replica : replicas) {
      if (answer(*replica, flag_key)["value"].GetBool() != expected) return false;
    }
    return true;
  };
  for (const std::string flag_key : {"secure", "mfa", "plain"}) EXPECT_TRUE(agree(flag_key)) << flag_key;

  ASSERT_EQ(zz({"flag", "kill-switch", "on", "--flag", flags_["plain"], "--actor", kAdmin}).status, 0);
  // Overwrites the file nginx serves, so both replicas pick the change up on their next poll.
  ASSERT_EQ(publish("www/vellari.snapshot.json", kNow, {"--valid-for", "1h"}).status, 0);
  for (const auto& replica : replicas) {
    // Each replica must reach the state's new sequence before the answers are compared again.
    EXPECT_TRUE(eventually([&] { return served_sequence(*replica) == sequence(); }));
  }
  for (const std::string flag_key : {"secure", "mfa", "plain"}) EXPECT_TRUE(agree(flag_key)) << flag_key;
  // After the kill-switch, plain answers false on the replicas.
  EXPECT_FALSE(answer(*replicas[0], "plain")["value"].GetBool());

  for (const auto& replica : replicas) EXPECT_EQ(replica->stop().status, 0);
}

// Over https from a server with a certificate of its own and a bearer token.
TEST_F(SnapshotReplica, HttpsWithABearerTokenAndACertificateAuthorityOfItsOwn) {
  if (!std::filesystem::exists(kNginx)) GTEST_SKIP() << "nginx is not installed";
  const std::string key = keygen("snap.key");
  build_state();
  const RunResult made = start_program(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", dir_.file("key.pem"), "-out", dir_.file("cert.pem"), "-days", "2", "-subj", "/CN=127.0.0.1",
       "-addext", "subjectAltName=IP:127.0.0.1"},
      dir_.path()).wait_for(std::chrono::seconds(60));
  ASSERT_EQ(made.status, 0) << made.err;
  std::filesystem::create_directories(dir_.file("www"));
  ASSERT_EQ(publish("www/vellari.snapshot.json", kNow, {"--valid-for", "1h"}).status, 0);
  const std::string token = "snapshot-token-0123456789";
  // Written with a trailing newline. The accepted run shows that serve still sends the right
  // token.
  write_file(dir_.file("token"), token + "\n");
  write_file(dir_.file("wrong-token"), "not-the-token\n");
  const int port = free_port();
  // " ssl;" ends the listen directive with TLS. The if returns 401 unless the Authorization header
  // is exactly "Bearer " followed by the token.
  const StaticFileServer server(dir_.file("nginx"), dir_.file("www"), port,
                                " ssl;\n    ssl_certificate " + dir_.file("cert.pem") + ";\n    ssl_certificate_key " +
                                    dir_.file("key.pem") + ";\n    if ($http_authorization != \"Bearer " + token +
                                    "\") { return 401; }");
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/vellari.snapshot.json";
  // The probe trusts the certificate but sends no token, so a 401 shows that TLS works and the
  // token check is active.
  ASSERT_TRUE(eventually([&] { return https_status(url, dir_.file("cert.pem")) == 401; })) << server.err();

  const std::vector<std::string> replica = {"--now", kNow, "serve", "--snapshot", url, "--public-key", key};
  struct Case {
    std::string name;
    std::vector<std::string> extra;
    std::string err;
  };
  // Without --ca-file, the TLS check fails. With the CA but a wrong or missing token, the server
  // answers 401. Only the stderr prefix and a substring are compared.
  const std::vector<Case> refused{
      {"unknown certificate authority", {"--snapshot-token-file", dir_.file("token")}, "SSL certificate problem"},
      {"wrong token", {"--snapshot-token-file", dir_.file("wrong-token"), "--ca-file", dir_.file("cert.pem")},
       "The requested URL returned error: 401"},
      {"no token", {"--ca-file", dir_.file("cert.pem")}, "The requested URL returned error: 401"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = replica;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    const RunResult r = run(args, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("error: snapshot " + url + ": ")) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  std::vector<std::string> args = replica;
  args.insert(args.end(), {"--snapshot-token-file", dir_.file("token"), "--ca-file", dir_.file("cert.pem")});
  ServeRun accepted(args, dir_.path());
  ASSERT_TRUE(accepted.started()) << accepted.err_so_far();
  // With both the token and the CA, the replica starts and serves the state's current sequence.
  EXPECT_EQ(served_sequence(accepted), sequence());
  EXPECT_EQ(accepted.stop().status, 0);
}

}  // namespace
}  // namespace zz_e2e
