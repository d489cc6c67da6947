// The policy command group end to end: sealed signing keys, the trust store,
// and signing rulesets that the signed-ruleset loader then accepts.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cli_harness.hpp"
#include "policy_test_support.hpp"
#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "crypto/keys.hpp"
#include "test_support/hex_bytes.hpp"
#include "labs/signed_ruleset.hpp"
#include "policy/ruleset.hpp"

namespace zz_e2e {
namespace {

namespace json = zz::contracts::json;

using zz_fixed::records::kNow;
// Distinctive enough that any appearance in output or files is a leak.
const std::string kPassphrase = "plum-orbit-7Q!ledger veil";
// One message covers a wrong passphrase, an altered salt and an altered ciphertext, as the refusal
// cases below show, so the error never says which of them failed.
const std::string kUnlockFailure =
    "could not unlock the ruleset-signing key \u2014 wrong passphrase, or a corrupted/tampered key file";
// Returned by keygen and sign when neither the option nor a non-empty environment variable
// supplies a passphrase; an empty variable counts as none.
const std::string kPassphraseRequired =
    "a passphrase is required (--passphrase or VELLARI_POLICY_PASSPHRASE) to seal/open the ruleset-signing key";
// 32 bytes that do not decode to an Ed25519 point (y = 2).
const std::string kNotAPoint = "02" + std::string(62, '0');

// A valid ruleset whose two rules share one action. Tests sign it, and the loader test compares
// what it loads back against this same text read as a PolicyRuleset.
const std::string kRuleset = R"({
  "ruleset_id": "5d1f0c9e-3b7a-4e21-9c4d-8a6b2f0e1d37",
  "product_id": "vellari",
  "version": 3,
  "rules": [
    {"rule_id": "grant-ok", "action": "vellari:consent.grant", "effect": "allow",
     "facts": {"risk": {"op": "one_of", "values": ["security_relevant"]}}},
    {"rule_id": "rest", "action": "vellari:consent.grant", "effect": "deny"}
  ],
  "decision_ttl_seconds": 600
})";

// Both rules use rule_id "r1", so sign refuses it during validation, before it opens the signing
// key.
const std::string kDuplicateRuleIds = R"({
  "ruleset_id": "5d1f0c9e-3b7a-4e21-9c4d-8a6b2f0e1d37",
  "product_id": "vellari",
  "version": 1,
  "rules": [
    {"rule_id": "r1", "action": "vellari:consent.grant", "effect": "allow"},
    {"rule_id": "r1", "action": "vellari:consent.grant", "effect": "deny"}
  ]
})";

// Supplies the passphrase only through the environment. Passing "" yields an empty variable, which
// the tool treats as if it were missing.
std::map<std::string, std::string> with_passphrase(const std::string& passphrase = kPassphrase) {
  return {{"VELLARI_POLICY_PASSPHRASE", passphrase}};
}

// The same kNow instant that run_at hands the tool, so the loader checks the signed file at the
// time it was produced.
zz::contracts::Timestamp now() { return *zz::contracts::Timestamp::from_str(kNow); }

// Each test gets a fresh temporary directory, and every run uses it as the working directory, so
// relative names like "signer.key" land there.
class PolicyCommands : public ::testing::Test {
 protected:
  // Every run happens at the fixed time kNow. Both output streams are appended to outputs_, so the
  // passphrase-leak test can search everything printed during the test.
  RunResult zz(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    RunResult r = run_at(kNow, args, dir_.path(), env);
    outputs_ += r.out + r.err;
    return r;
  }

  // Generates a key at `name`; returns its public key as printed.
  std::string keygen(const std::string& name = "signer.key") {
    // The passphrase goes through the environment; printed_public_key pulls the public key out of
    // the text the command printed.
    return printed_public_key(zz({"policy", "keygen", "--out", name}, with_passphrase()));
  }

  std::string path(const std::string& name) const { return dir_.file(name); }

  // Holds the directory that path() resolves against and that list_dir checks for stray files.
  TempDir dir_;
  // Everything every run printed, for the leak check.
  std::string outputs_;
};

// The key file with one edit applied to its parsed JSON.
template <class Edit>
std::string edited_key_file(const std::string& text, Edit edit) {
  // Parse, apply the edit, then write the document back in the pretty layout the tool itself
  // writes.
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.has_value());
  // The edit receives the allocator so it can build new strings inside the document, as the
  // salt-flipping edit does.
  edit(*doc, doc->GetAllocator());
  return json::write_pretty(*doc);
}

// Covers the text and JSON outputs of keygen, the key file's mode and layout, and that the printed
// fingerprint matches the printed key.
TEST_F(PolicyCommands, KeygenWritesAnOwnerOnlySealedKeyAndPrintsItsPublicHalf) {
  const RunResult text = zz({"policy", "keygen", "--out", "signer.key"}, with_passphrase());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.err, "");
  std::smatch m;
  // Group 1 captures the 64-hex public key and group 2 the fingerprint; the regex must match the
  // whole output, with nothing extra on stdout.
  ASSERT_TRUE(std::regex_match(text.out, m,
                               std::regex("sealed ruleset-signing key written to signer\\.key \\(0600\\)\n"
                                          "public key \\(trust it with `policy trust-key --add ([0-9a-f]{64})`\\)\n"
                                          "fingerprint: ([0-9a-f]{64})\n")))
      << text.out;
  // The fingerprint is the BLAKE3 hash of the printed public key.
  auto key = zz::crypto::VerifyingKey::from_bytes(zz_test::hex_bytes<32>(m[1].str()));
  ASSERT_TRUE(key.has_value());
  // Rebuilding the key from the printed hex and recomputing its fingerprint ties both printed
  // lines to one key.
  EXPECT_EQ(key->fingerprint(), m[2].str());

  EXPECT_EQ(file_mode(path("signer.key")), 0600u);
  const std::string file = read_file(path("signer.key"));
  // The salt is 32 hex characters (16 bytes) and comes first, followed by the sealed envelope, in
  // two-space pretty layout.
  EXPECT_TRUE(std::regex_search(file, std::regex("^\\{\n  \"kdf_salt_hex\": \"[0-9a-f]{32}\",\n  \"sealed\": \\{\n")))
      << file;
  // The key file ends at its closing brace with no trailing newline.
  EXPECT_NE(file.back(), '\n');
  // The seed never appears in the clear: the file has no 32-number array
  // other than inside the envelope's ciphertext (32 bytes + 16 tag bytes).
  auto doc = json::parse(file);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["sealed"]["ciphertext"].Size(), 48u);
  // Keygen still leaves the default state file in the working directory, though it writes no
  // experiment.
  EXPECT_TRUE(file_exists(path("vellari.state.json")));

  // JSON mode prints one compact line with the fields in the order fingerprint, then public_key.
  const RunResult js = zz({"--json", "policy", "keygen", "--out", "second.key"}, with_passphrase());
  ASSERT_EQ(js.status, 0) << js.err;
  EXPECT_TRUE(std::regex_match(js.out, std::regex("\\{\"fingerprint\":\"[0-9a-f]{64}\",\"public_key\":\"[0-9a-f]{64}\"\\}\n")))
      << js.out;
}

TEST_F(PolicyCommands, KeygenReplacesAnExistingFileWholeAndOwnerOnly) {
  // The old file starts at mode 0644, so an output of 0600 shows the mode was set rather than
  // inherited.
  write_file(path("signer.key"), "old");
  ASSERT_EQ(::chmod(path("signer.key").c_str(), 0644), 0);
  // A second name for the old file: rewriting in place would change it too.
  ASSERT_EQ(::link(path("signer.key").c_str(), path("old-link").c_str()), 0);

  // The old hard link still reading "old" proves keygen put a new file in place instead of writing
  // through the existing inode.
  const std::string public_key = keygen("signer.key");
  EXPECT_EQ(file_mode(path("signer.key")), 0600u);
  EXPECT_NE(read_file(path("signer.key")), "old");
  EXPECT_EQ(read_file(path("old-link")), "old");
  // No temporary file is left beside it.
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"old-link", "signer.key", "vellari.state.json"}));
  EXPECT_EQ(public_key.size(), 64u);

  // Through a symbolic link the file it points to is replaced; the link stays.
  ASSERT_EQ(::symlink("signer.key", path("via-link").c_str()), 0);
  const std::string before = read_file(path("signer.key"));
  // Writing through the symlink must replace its target, signer.key, and leave via-link a symbolic
  // link.
  keygen("via-link");
  struct stat info{};
  ASSERT_EQ(::lstat(path("via-link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_NE(read_file(path("signer.key")), before);
  EXPECT_EQ(file_mode(path("signer.key")), 0600u);
}

// The refusal message is "<name>: Not a regular file", and the pipe and the link to it survive
// untouched.
TEST_F(PolicyCommands, OnlyRegularFilesAreReplaced) {
  // A pipe or a directory in place of the output is refused, not swapped for a file.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(path("dir").c_str(), 0700), 0);
  // A symlink to a pipe is refused as well, so the type check looks at what the link points to.
  ASSERT_EQ(::symlink("pipe", path("link-to-pipe").c_str()), 0);
  // A real key is needed so that sign reaches its output check, where "dir" is refused.
  keygen();
  write_file(path("ruleset.json"), kRuleset);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"policy", "keygen", "--out", "pipe"}, "pipe: Not a regular file"},
      {{"policy", "keygen", "--out", "link-to-pipe"}, "link-to-pipe: Not a regular file"},
      {{"policy", "sign", "--in", "ruleset.json", "--signing-key", "signer.key", "--out", "dir"},
       "dir: Not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const RunResult r = zz(c.args, with_passphrase());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
  }
  struct stat info{};
  ASSERT_EQ(::lstat(path("pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  ASSERT_EQ(::lstat(path("link-to-pipe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// The first two runs show --passphrase accepted both after and before the subcommand words.
TEST_F(PolicyCommands, PassphraseComesFromTheOptionOrTheEnvironment) {
  // The global option is accepted after the subcommand words as well.
  EXPECT_EQ(zz({"policy", "keygen", "--out", "a.key", "--passphrase", kPassphrase}).status, 0);
  EXPECT_EQ(zz({"--passphrase", kPassphrase, "policy", "keygen", "--out", "b.key"}).status, 0);
  EXPECT_EQ(zz({"policy", "keygen", "--out", "c.key"}, with_passphrase()).status, 0);
  // A key sealed under the option's passphrase opens under the same text from the environment.
  write_file(path("ruleset.json"), kRuleset);
  // a.key was sealed with the option; opening it here through the environment shows both sources
  // give the same key.
  const RunResult r =
      zz({"policy", "sign", "--in", "ruleset.json", "--signing-key", "a.key", "--out", "s.json"}, with_passphrase());
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(PolicyCommands, MissingPassphraseFailsBeforeAnythingIsCreated) {
  write_file(path("ruleset.json"), kRuleset);
  // Using another state name means any default vellari.state.json that appears later was made by
  // the failing commands.
  ASSERT_EQ(zz({"--state", "other.state", "policy", "keygen", "--out", "signer.key"}, with_passphrase()).status, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"policy", "keygen", "--out", "new.key"},
      {"policy", "sign", "--in", "ruleset.json", "--signing-key", "signer.key", "--out", "signed.json"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[1]);
    // No environment and no option, so both commands must stop with the passphrase error.
    const RunResult r = zz(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + kPassphraseRequired + "\n");
  }
  // Neither a new key, a signed output nor the default state file exists, so both commands failed
  // before creating anything.
  EXPECT_EQ(list_dir(dir_.path()), (std::vector<std::string>{"other.state", "ruleset.json", "signer.key"}));
}

TEST_F(PolicyCommands, TrustKeyAddsEachKeyOnceAndKeepsTheExactFileLayout) {
  const std::string first = keygen("a.key");
  const std::string second = keygen("b.key");
  // An upper-case copy of the first key. Padded with spaces and a tab in the second step, it still
  // counts as the same key: the count stays at 1, so input is trimmed and compared without regard
  // to case.
  std::string upper = first;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Step {
    std::string key;
    bool json;
    std::string out;
  };
  // The count goes 1, 1, 2, 2: re-adding a known key in either form leaves the store unchanged.
  const std::vector<Step> steps = {
      {first, false, "trust.json now trusts 1 key(s) for ruleset signing\n"},
      {"  " + upper + "\t", false, "trust.json now trusts 1 key(s) for ruleset signing\n"},
      {second, true, "{\"trusted_keys\":2}\n"},
      {first, true, "{\"trusted_keys\":2}\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    std::vector<std::string> args = {"policy", "trust-key", "--trust-store", "trust.json", "--add", step.key};
    // --json is a global option, placed here before the group words.
    if (step.json) args.insert(args.begin(), "--json");
    const RunResult r = zz(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, step.out);
  }
  // The store keeps lower-case keys in the order they were first added, in two-space pretty layout
  // with no trailing newline.
  EXPECT_EQ(read_file(path("trust.json")),
            "{\n  \"trusted_keys\": [\n    \"" + first + "\",\n    \"" + second + "\"\n  ]\n}");
}

TEST_F(PolicyCommands, TrustKeyRefusesBadKeysAndLeavesTheStoreAlone) {
  const std::string key = keygen();
  ASSERT_EQ(zz({"policy", "trust-key", "--trust-store", "trust.json", "--add", key}).status, 0);
  const std::string before = read_file(path("trust.json"));
  const std::string state_before = read_file(path("vellari.state.json"));

  struct Case {
    std::string store;
    std::string key;
    std::string error;
  };
  // In order: one character short, two extra, a non-hex character, a well-formed value that is no
  // curve point, and a refused key aimed at a store that does not exist yet.
  const std::vector<Case> cases = {
      {"trust.json", key.substr(1), "expected a 64-character hex Ed25519 public key, got 63 characters"},
      {"trust.json", key + "ab", "expected a 64-character hex Ed25519 public key, got 66 characters"},
      {"trust.json", "g" + key.substr(1), "invalid hex"},
      {"trust.json", kNotAPoint,
       "validation failed: invalid ed25519 public key: signature error: Cannot decompress Edwards point"},
      // A store that does not exist is not created by a refused key.
      {"fresh.json", key.substr(1), "expected a 64-character hex Ed25519 public key, got 63 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const RunResult r = zz({"policy", "trust-key", "--trust-store", c.store, "--add", c.key});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
  }
  // No refusal rewrote the store, created fresh.json or touched the state file.
  EXPECT_EQ(read_file(path("trust.json")), before);
  EXPECT_FALSE(file_exists(path("fresh.json")));
  EXPECT_EQ(read_file(path("vellari.state.json")), state_before);
}

TEST_F(PolicyCommands, ListTrustPrintsTheStoreAsTextAndAsItsDocument) {
  // A missing store reads as empty in both formats and is not created by listing it.
  const RunResult none = zz({"policy", "list-trust", "--trust-store", "missing.json"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "missing.json trusts no keys \u2014 every signed ruleset will be refused\n");
  EXPECT_EQ(zz({"--json", "policy", "list-trust", "--trust-store", "missing.json"}).out, "{\"trusted_keys\":[]}\n");
  EXPECT_FALSE(file_exists(path("missing.json")));

  const std::string first = keygen("a.key");
  const std::string second = keygen("b.key");
  for (const std::string& key : {first, second}) {
    ASSERT_EQ(zz({"policy", "trust-key", "--trust-store", "trust.json", "--add", key}).status, 0);
  }
  const RunResult text = zz({"policy", "list-trust", "--trust-store", "trust.json"});
  EXPECT_EQ(text.status, 0) << text.err;
  // Text form: a header with the count, each key on its own line indented two spaces, then a blank
  // line.
  EXPECT_EQ(text.out, "trust.json trusts 2 key(s):\n  " + first + "\n  " + second + "\n\n");
  const RunResult js = zz({"policy", "list-trust", "--trust-store", "trust.json", "--json"});
  EXPECT_EQ(js.out, "{\"trusted_keys\":[\"" + first + "\",\"" + second + "\"]}\n");

  // Entries are not checked when listed; a hand-edited one cannot drive the terminal.
  write_file(path("edited.json"), "{\"trusted_keys\": [\"abc\\u001b[2J\"]}");
  EXPECT_EQ(zz({"policy", "list-trust", "--trust-store", "edited.json"}).out,
            "edited.json trusts 1 key(s):\n  abc\\u{1b}[2J\n\n");
}

TEST_F(PolicyCommands, UnreadableTrustStoresAreRefused) {
  write_file(path("empty-object.json"), "{}");
  write_file(path("not-json.json"), "[");
  ASSERT_EQ(::mkdir(path("dir.json").c_str(), 0700), 0);
  struct Case {
    std::string store;
    std::string error;
  };
  // A JSON object lacking trusted_keys, and a directory named like a store.
  const std::vector<Case> cases = {
      {"empty-object.json", "trust store empty-object.json: missing field `trusted_keys`"},
      {"dir.json", "dir.json: Is a directory"},
  };
  for (const Case& c : cases) {
    // Both commands give the same store error. trust-key is given kNotAPoint, yet the store error
    // is the one reported, so the store problem wins over the key check.
    for (const std::string command : {"list-trust", "trust-key"}) {
      SCOPED_TRACE(c.store + " " + command);
      std::vector<std::string> args = {"policy", command, "--trust-store", c.store};
      if (command == "trust-key") args.insert(args.end(), {"--add", kNotAPoint});
      const RunResult r = zz(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "error: " + c.error + "\n");
    }
  }
  // A syntax error gets the store prefix; the parser's detail after it is not pinned.
  const RunResult syntax = zz({"policy", "list-trust", "--trust-store", "not-json.json"});
  EXPECT_EQ(syntax.status, 1);
  EXPECT_TRUE(syntax.err.starts_with("error: trust store not-json.json: ")) << syntax.err;
  // None of the refused commands rewrote the malformed store.
  EXPECT_EQ(read_file(path("empty-object.json")), "{}");
}

// Signs in text and JSON mode, checks the output layout, then loads the file through the library
// loader with keys taken from the trust store.
TEST_F(PolicyCommands, SignedRulesetLoadsAgainstTheTrustStoreKeys) {
  const std::string signer = keygen();
  write_file(path("ruleset.json"), kRuleset);
  const RunResult text =
      zz({"policy", "sign", "--in", "ruleset.json", "--signing-key", "signer.key", "--out", "signed.json"},
         with_passphrase());
  ASSERT_EQ(text.status, 0) << text.err;
  // The text output repeats the signer's public key exactly as keygen printed it.
  EXPECT_EQ(text.out, "signed ruleset written to signed.json (signer: " + signer + ")\n");
  const RunResult js = zz(
      {"--json", "policy", "sign", "--in", "ruleset.json", "--signing-key", "signer.key", "--out", "signed2.json"},
      with_passphrase());
  ASSERT_EQ(js.status, 0) << js.err;
  EXPECT_EQ(js.out, "{\"out\":\"signed2.json\",\"signed\":true}\n");

  const std::string signed_file = read_file(path("signed.json"));
  // The signed file starts with format_version 1, has a null expires_at and two associated_data
  // entries, and, like the key file, has no trailing newline.
  EXPECT_TRUE(signed_file.starts_with("{\n  \"format_version\": 1,\n")) << signed_file;
  EXPECT_NE(signed_file.find("\n  \"expires_at\": null,\n"), std::string::npos);
  EXPECT_NE(signed_file.find("\n  \"associated_data\": [\n    \"product:vellari\",\n    \"purpose:policy-ruleset\"\n  ],\n"),
            std::string::npos);
  EXPECT_NE(signed_file.back(), '\n');

  // The file loads through the signed-ruleset loader with the keys the trust
  // store hands out, and carries the document's ruleset unchanged.
  ASSERT_EQ(zz({"policy", "trust-key", "--trust-store", "trust.json", "--add", signer}).status, 0);
  auto store = json::parse(read_file(path("trust.json")));
  ASSERT_TRUE(store.has_value());
  std::vector<zz::crypto::VerifyingKey> keys;
  // The loader gets the keys as trust.json stores them, so this also checks the store's hex
  // round-trips to the same verifying key.
  for (const auto& entry : (*store)["trusted_keys"].GetArray()) {
    keys.push_back(*zz::crypto::VerifyingKey::from_bytes(zz_test::hex_bytes<32>(entry.GetString())));
  }
  auto loaded = zz::labs::ruleset_from_signed_json(signed_file, keys, now());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  auto original = json::parse(kRuleset);
  ASSERT_TRUE(original.has_value());
  // The signed payload must equal kRuleset read directly, field for field.
  EXPECT_EQ(*loaded, *json::read<zz::policy::PolicyRuleset>(*original));

  // A key nobody trusted does not open it.
  const std::string stranger = keygen("stranger.key");
  // A well-formed but untrusted key is refused with "signature verification failed".
  auto refused = zz::labs::ruleset_from_signed_json(
      signed_file, {*zz::crypto::VerifyingKey::from_bytes(zz_test::hex_bytes<32>(stranger))}, now());
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text().find("signature verification failed"), std::string::npos);
}

TEST_F(PolicyCommands, SignReplacesAnExistingOutputWhole) {
  keygen();
  write_file(path("ruleset.json"), kRuleset);
  write_file(path("signed.json"), "old");
  // The hard link keeps "old" only if sign replaced signed.json with a new file instead of writing
  // into it.
  ASSERT_EQ(::link(path("signed.json").c_str(), path("old-link").c_str()), 0);
  const RunResult r =
      zz({"policy", "sign", "--in", "ruleset.json", "--signing-key", "signer.key", "--out", "signed.json"},
         with_passphrase());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(path("signed.json")).starts_with("{\n  \"format_version\": 1,"));
  EXPECT_EQ(read_file(path("old-link")), "old");
}

TEST_F(PolicyCommands, SignRefusalsWriteNothing) {
  keygen();
  // The untouched key file that every edited variant below starts from.
  const std::string key_file = read_file(path("signer.key"));
  write_file(path("ruleset.json"), kRuleset);
  write_file(path("duplicate.json"), kDuplicateRuleIds);
  write_file(path("missing-id.json"), R"({"product_id": "vellari", "version": 1})");
  write_file(path("not-json.json"), "{\"ruleset_id\": ");
  write_file(path("warn.json"), R"({"ruleset_id": "5d1f0c9e-3b7a-4e21-9c4d-8a6b2f0e1d37", "product_id": "vellari",
    "version": 1, "rules": [{"rule_id": "w", "action": "vellari:consent.grant", "effect": "warn"}]})");
  write_file(path("not-a-key.key"), "{}");
  write_file(path("other-salt.key"), edited_key_file(key_file, [](json::Document& doc, json::Allocator& alloc) {
               std::string salt = doc["kdf_salt_hex"].GetString();
               // Changes the first salt hex digit to another digit, so the derived key differs and
               // unsealing fails.
               salt[0] = salt[0] == '0' ? '1' : '0';
               doc["kdf_salt_hex"].SetString(salt.c_str(), static_cast<rapidjson::SizeType>(salt.size()), alloc);
             }));
  write_file(path("other-ciphertext.key"), edited_key_file(key_file, [](json::Document& doc, json::Allocator&) {
               auto& byte = doc["sealed"]["ciphertext"][0];
               // Flips the low bit of the first ciphertext byte; the seal no longer authenticates
               // and the same unlock failure results.
               byte.SetUint(byte.GetUint() ^ 1u);
             }));
  write_file(path("short-salt.key"), edited_key_file(key_file, [](json::Document& doc, json::Allocator&) {
               // Four hex characters decode to a 2-byte salt, which key derivation rejects as too
               // short.
               doc["kdf_salt_hex"].SetString("a1b2");
             }));
  write_file(path("odd-salt.key"), edited_key_file(key_file, [](json::Document& doc, json::Allocator&) {
               // 31 hex characters is an odd length, refused before any derivation.
               doc["kdf_salt_hex"].SetString("0123456789abcdef0123456789abcde");
             }));

  struct Case {
    std::string in;
    std::string key;
    std::string passphrase;
    std::string error;
  };
  // Case order follows the checks: reading the ruleset, parsing it, validating it, reading the
  // key, parsing the key, the passphrase, then unlocking.
  const std::vector<Case> cases = {
      {"absent.json", "signer.key", kPassphrase, "absent.json: No such file or directory"},
      {"not-json.json", "signer.key", kPassphrase, "ruleset parse: invalid value at line 1 column 16"},
      {"missing-id.json", "signer.key", kPassphrase, "ruleset parse: missing field `ruleset_id`"},
      // The key is never read for an invalid ruleset: a key file that does
      // not exist still gives the validation message.
      {"duplicate.json", "no-such.key", kPassphrase,
       "ruleset is structurally invalid, refusing to sign: duplicate rule_id \"r1\" \u2014 rule ids must be unique "
       "within a ruleset"},
      {"warn.json", "no-such.key", kPassphrase,
       "ruleset is structurally invalid, refusing to sign: rule \"w\" declares effect Warn, which permits the action "
       "without reading as a grant \u2014 a rule that grants must use `allow`, so a ruleset cannot express permission "
       "in a form a reviewer would read as a warning"},
      {"ruleset.json", "no-such.key", kPassphrase, "no-such.key: No such file or directory"},
      {"ruleset.json", "not-a-key.key", kPassphrase, "signing key not-a-key.key: missing field `kdf_salt_hex`"},
      {"ruleset.json", "signer.key", kPassphrase + " ", kUnlockFailure},
      // An empty environment variable is no passphrase at all.
      {"ruleset.json", "signer.key", "", kPassphraseRequired},
      {"ruleset.json", "other-salt.key", kPassphrase, kUnlockFailure},
      {"ruleset.json", "other-ciphertext.key", kPassphrase, kUnlockFailure},
      {"ruleset.json", "short-salt.key", kPassphrase, "passphrase key derivation failed: salt is too short"},
      {"ruleset.json", "odd-salt.key", kPassphrase, "invalid hex length: 31"},
  };
  // No refusal may write the state file either; it is compared after the loop.
  const std::string state_before = read_file(path("vellari.state.json"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " " + c.key);
    const RunResult r =
        zz({"policy", "sign", "--in", c.in, "--signing-key", c.key, "--out", "signed.json"}, with_passphrase(c.passphrase));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
    // Each refusal must leave no signed.json behind.
    EXPECT_FALSE(file_exists(path("signed.json")));
  }
  EXPECT_EQ(read_file(path("vellari.state.json")), state_before);

  // An empty passphrase given as the option is a passphrase, just not this key's.
  const RunResult empty =
      zz({"policy", "sign", "--in", "ruleset.json", "--signing-key", "signer.key", "--out", "signed.json",
          "--passphrase", ""});
  EXPECT_EQ(empty.err, "error: " + kUnlockFailure + "\n");
  EXPECT_FALSE(file_exists(path("signed.json")));

  // A refused signing leaves an earlier output as it was.
  write_file(path("signed.json"), "earlier");
  EXPECT_EQ(zz({"policy", "sign", "--in", "ruleset.json", "--signing-key", "other-salt.key", "--out", "signed.json"},
               with_passphrase())
                .status,
            1);
  EXPECT_EQ(read_file(path("signed.json")), "earlier");
}

TEST_F(PolicyCommands, ThePassphraseAppearsInNoOutputAndNoFile) {
  write_file(path("ruleset.json"), kRuleset);
  write_file(path("duplicate.json"), kDuplicateRuleIds);
  // The whole flow runs twice, plain and with --json, so both output modes are searched for the
  // passphrase.
  for (const std::string json_flag : {"", "--json"}) {
    auto with_flag = [&](std::vector<std::string> args) {
      if (!json_flag.empty()) args.insert(args.begin(), json_flag);
      return args;
    };
    // Gives distinct names per mode: signer.key and signer--json.key.
    const std::string key_name = "signer" + json_flag + ".key";
    zz(with_flag({"policy", "keygen", "--out", key_name, "--passphrase", kPassphrase}));
    const std::string signer = keygen("env" + json_flag + ".key");
    zz(with_flag({"policy", "trust-key", "--trust-store", "trust.json", "--add", signer}));
    zz(with_flag({"policy", "list-trust", "--trust-store", "trust.json"}));
    zz(with_flag({"policy", "sign", "--in", "ruleset.json", "--signing-key", key_name, "--out",
                  "signed" + json_flag + ".json", "--passphrase", kPassphrase}));
    // A refused sign, for a duplicate rule id, and below a wrong passphrase, so error paths are
    // searched too.
    zz(with_flag({"policy", "sign", "--in", "duplicate.json", "--signing-key", key_name, "--out", "x.json"}),
       with_passphrase());
    zz(with_flag({"policy", "sign", "--in", "ruleset.json", "--signing-key", key_name, "--out", "x.json"}),
       with_passphrase("not " + kPassphrase));
  }
  // The JSON-mode sign must have succeeded, so the file scan covers a real signed output as well
  // as the keys.
  ASSERT_TRUE(file_exists(path("signed--json.json")));
  EXPECT_EQ(outputs_.find(kPassphrase), std::string::npos) << outputs_;
  // Every file left in the directory is scanned: keys, trust store, signed outputs and state.
  for (const std::string& name : list_dir(dir_.path())) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(path(name)).find(kPassphrase), std::string::npos);
  }
}

TEST_F(PolicyCommands, HelpNamesTheSubcommandsAndTheirValueNames) {
  // Bare "policy" is a usage error (status 2) whose stderr names all four subcommands.
  const RunResult bare = zz({"policy"});
  EXPECT_EQ(bare.status, 2);
  for (const std::string name : {"keygen", "trust-key", "list-trust", "sign"}) {
    EXPECT_NE(bare.err.find(name), std::string::npos) << name;
  }
  // Subcommand help goes to stdout and shows each option with its value name and description.
  const std::string sign_help = zz({"policy", "sign", "--help"}).out;
  for (const std::string part : {"--in FILE", "The unsigned PolicyRuleset JSON document", "--signing-key FILE",
                                 "A sealed signing key from `policy keygen`", "--out FILE"}) {
    EXPECT_NE(sign_help.find(part), std::string::npos) << part << "\n" << sign_help;
  }
  const std::string trust_help = zz({"policy", "trust-key", "--help"}).out;
  EXPECT_NE(trust_help.find("--add HEX"), std::string::npos) << trust_help;
  EXPECT_NE(trust_help.find("--trust-store FILE"), std::string::npos) << trust_help;
  // Required options missing are the parser's usage error, before any state is read.
  const RunResult usage = zz({"policy", "sign", "--in", "x.json"}, with_passphrase());
  EXPECT_EQ(usage.status, 2);
  EXPECT_FALSE(file_exists(path("vellari.state.json")));
}

}  // namespace
}  // namespace zz_e2e
