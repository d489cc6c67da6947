// Secrets given to the tool (the passphrase, the policy service token) and the
// ruleset-signing seeds it makes never show up in anything a run leaves
// behind, and are gone from the process's arguments and environment once the
// command line has parsed.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli_harness.hpp"
#include "consent_test_support.hpp"
#include "contracts/hex.hpp"
#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "crypto/keys.hpp"
#include "labs/consent_policy.hpp"
#include "test_support/service_process.hpp"
#include "policy_test_support.hpp"
#include "trust/sealed_key.hpp"
#include "service_support.hpp"

using zz::trust::unlock_sealed_signing_key;

namespace zz_e2e {
namespace {

using namespace std::chrono_literals;
using zz::contracts::Timestamp;

// Each secret is searched for on its own and reported by name, so the four values must differ; the
// two wrong ones go only to runs expected to fail, whose output and files are searched as well.
const std::string kPassphrase = "quartz-Lantern 93!vow";
const std::string kWrongPassphrase = "tulip-Wrong 58?ink";
const std::string kToken = "svc-Hidden-token-4e7f21";
const std::string kWrongToken = "svc-Other-token-9c0d5a";

// Standard base64 with '=' padding: each full 3-byte group gives 4 characters, and a leftover of 1
// or 2 bytes gives 2 or 3 characters plus "==" or "=", so 5 input bytes give 8 characters and
// empty input gives an empty string.
std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Writing the bound as i + 3 <= size rather than i <= size - 3 keeps the unsigned subtraction
  // from wrapping when fewer than 3 bytes are given.
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs the group into a 24-bit number with the first byte highest; the unsigned char casts
    // keep bytes of 0x80 and above from sign-extending into the upper bits.
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    // Four 6-bit indexes, read from the highest bits down, one alphabet character each.
    for (const int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
  }
  // After the loop the remainder is 0, 1 or 2; 0 adds nothing.
  if (bytes.size() - i == 1) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    // With one byte left, the second index holds its low 2 bits followed by 4 zero bits.
    out += std::string{alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63]} + "==";
  } else if (bytes.size() - i == 2) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    // With two bytes left, the third index holds the second byte's low 4 bits followed by 2 zero
    // bits.
    out += std::string{alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63]} + "=";
  }
  return out;
}

std::string upper(std::string text) {
  // toupper needs a value representable as unsigned char, hence the cast; characters other than
  // letters pass through unchanged.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The forms a secret could leak in: as it is, in hex (either case), in base64,
// and as a JSON array of byte values.
std::vector<std::string> leak_forms(std::string_view secret) {
  // to_hex takes a byte pointer, so the characters are reinterpreted as uint8_t without copying.
  const std::string hex = zz::contracts::to_hex(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
  std::string numbers;
  // Decimal byte values joined by commas with no spaces or brackets, so the two bytes "AB" give
  // "65,66".
  for (const char c : secret) numbers += (numbers.empty() ? "" : ",") + std::to_string(static_cast<unsigned char>(c));
  // upper(hex) supplies the other letter case, whichever case to_hex produces.
  return {std::string(secret), hex, upper(hex), base64(secret), numbers};
}

// Everything in `dir` and below, as (path, content).
std::vector<std::pair<std::string, std::string>> every_file(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  // Only regular files are read, each in full; directories and other entries are skipped.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.emplace_back(entry.path().string(), read_file(entry.path().string()));
  }
  return files;
}

// The fixture starts a policy service stub for each test; every command run through step() is
// recorded so its output can later be searched for secrets.
class Secrets : public ConsentFixture {
 protected:
  void SetUp() override {
    // Child processes inherit this environment, and dropping the proxy variables keeps their
    // requests to the local stub from being sent to a proxy.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
    // mkdir returns 0 only when it creates the directory, so a leftover directory fails the setup.
    ASSERT_EQ(::mkdir(dir_.file("service").c_str(), 0700), 0);
    auto ruleset = zz::labs::default_consent_ruleset();
    ASSERT_TRUE(ruleset.has_value());
    // The stub serves these two files, so they must be written before it starts.
    ASSERT_NO_FATAL_FAILURE(
        write_service_documents(dir_.file("service/keys.json"), dir_.file("service/ruleset.json"), *ruleset, 1));
    // The stub accepts only kToken; "token environment, wrong" below shows any other token getting
    // a 401 on the trust-keys path.
    stub_ = std::make_unique<zz_test::StubProcess>(
        ZZ_POLICY_SERVICE_STUB,
        std::vector<std::string>{"--token", kToken, "--serve", "/v1/trust-keys=" + dir_.file("service/keys.json"),
                                 "--serve", "/v1/scopes/prod/ruleset=" + dir_.file("service/ruleset.json")});
  }

  // Runs one command and keeps what it printed.
  RunResult step(const std::string& label, std::vector<std::string> args, int status,
                 const std::map<std::string, std::string>& env = {}) {
    // Failures raised inside this call, including the status check, carry the label.
    SCOPED_TRACE(label);
    // Every run is given the same fixed clock, kNow, which seed_of also uses when it unlocks keys.
    const RunResult r = zz(std::move(args), kNow, env);
    EXPECT_EQ(r.status, status) << r.out << r.err;
    // Output is recorded even when the status is wrong, so a failing run's text is searched too.
    printed_.push_back({label, r.out + r.err});
    return r;
  }

  // The seed of a sealed key file.
  std::string seed_of(const std::string& key_file) {
    // Every key read here was created with kPassphrase, whether through the option, the option
    // with '=', or the environment.
    auto file = zz::trust::read_sealed_signing_key(read_file(dir_.file(key_file)));
    EXPECT_TRUE(file.has_value());
    // On failure a non-fatal error is recorded and an empty seed is returned; the non-empty
    // assertion in the test then stops it by name.
    if (!file) return {};
    auto key = zz::trust::unlock_sealed_signing_key(*file, kPassphrase, *Timestamp::from_str(kNow));
    EXPECT_TRUE(key.has_value());
    if (!key) return {};
    return std::string(key->to_bytes().begin(), key->to_bytes().end());
  }

  // Owned by the fixture and released along with it.
  std::unique_ptr<zz_test::StubProcess> stub_;
  // Pairs of (step label, stdout followed by stderr), in the order the steps ran.
  std::vector<std::pair<std::string, std::string>> printed_;
};

TEST_F(Secrets, NoRunShowsOrStoresThem) {
  const std::map<std::string, std::string> passphrase_env = {{"VELLARI_POLICY_PASSPHRASE", kPassphrase}};
  const std::map<std::string, std::string> wrong_env = {{"VELLARI_POLICY_PASSPHRASE", kWrongPassphrase}};
  const std::map<std::string, std::string> service_env = {{"VELLARI_POLICY_SERVICE_URL", stub_->base_url()},
                                                          {"VELLARI_POLICY_SERVICE_SCOPE", "prod"},
                                                          {"VELLARI_POLICY_SERVICE_TOKEN", kToken}};
  // The ruleset the successful sign steps sign.
  write_file(dir_.file("ruleset.json"), kDenyingRuleset);
  // A JSON object the sign step rejects, so that run exits with status 1.
  write_file(dir_.file("broken.json"), R"({"ruleset_id": 1})");

  step("keygen, option", {"--passphrase", kPassphrase, "policy", "keygen", "--out", "a.key"}, 0);
  step("keygen, option with =", {"--passphrase=" + kPassphrase, "policy", "keygen", "--out", "b.key", "--json"}, 0);
  step("keygen, environment", {"policy", "keygen", "--out", "c.key"}, 0, passphrase_env);
  // The missing directory makes the key write fail, with status 1.
  step("keygen, unwritable", {"policy", "keygen", "--out", "missing/d.key"}, 1, passphrase_env);
  // No passphrase from any source, so keygen fails with status 1.
  step("keygen, no passphrase", {"policy", "keygen", "--out", "e.key"}, 1);
  // A trust-key failure, run with the passphrase set in the environment although the command does
  // not use it.
  step("trust, passphrase unused", {"policy", "trust-key", "--trust-store", "trust.json", "--add", "not-a-key"}, 1,
       passphrase_env);
  step("sign, option", {"policy", "sign", "--in", "ruleset.json", "--signing-key", "a.key", "--out", "signed-a.json",
                        "--passphrase", kPassphrase}, 0);
  step("sign, environment", {"policy", "sign", "--in", "ruleset.json", "--signing-key", "c.key", "--out",
                             "signed-c.json"}, 0, passphrase_env);
  // Key a.key opened with the wrong passphrase given as an option; the next step does the same for
  // b.key through the environment.
  step("sign, wrong passphrase option", {"policy", "sign", "--in", "ruleset.json", "--signing-key", "a.key", "--out",
                                         "signed-x.json", "--passphrase", kWrongPassphrase}, 1);
  step("sign, wrong passphrase environment", {"policy", "sign", "--in", "ruleset.json", "--signing-key", "b.key",
                                              "--out", "signed-y.json"}, 1, wrong_env);
  step("sign, invalid ruleset", {"policy", "sign", "--in", "broken.json", "--signing-key", "a.key", "--out",
                                 "signed-z.json"}, 1, passphrase_env);
  // The passphrase is given to a command that does not take it, and the service variables let the
  // run succeed.
  step("another command", {"--passphrase", kPassphrase, "experiment", "list"}, 0, service_env);
  step("usage error", {"--passphrase", kPassphrase, "experiment", "nonsense"}, 2);
  // A grant missing its required arguments, with the token given on the command line, ends in a
  // usage error, status 2.
  step("usage error, environment", {"consent", "grant", "--policy-service-token", kToken}, 2, passphrase_env);

  const std::string exp = experiment();
  const std::vector<std::string> grant_args = {"consent", "grant", "--scope", "experiment:" + exp, "--granted-by",
                                               kAdmin, "--role", "administrator", "--reason", "r", "--expires",
                                               "2030-01-01T01:00:00Z"};
  // Copies the shared grant arguments and appends this step's extra ones, leaving grant_args
  // unchanged.
  const auto grant_with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = grant_args;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // With the change_ticket fact, the service's ruleset lets the grant through, status 0.
  step("grant, token option",
       grant_with({"--fact", "change_ticket=C", "--explain", "--policy-service-url", stub_->base_url(), "--policy-service-scope", "prod",
                   "--policy-service-token", kToken}),
       0);
  step("grant, token option with =",
       grant_with({"--fact", "change_ticket=C", "--policy-service-url", stub_->base_url(), "--policy-service-scope",
                   "prod", "--policy-service-token=" + kToken}),
       0);
  step("grant, token environment", grant_with({"--fact", "change_ticket=C", "--json", "--explain"}), 0, service_env);
  step("grant, wrong token",
       grant_with({"--policy-service-url", stub_->base_url(), "--policy-service-scope", "prod",
                   "--policy-service-token", kWrongToken}),
       1);
  // No policy service is reachable at this address, so fetching the documents fails and the run
  // exits with 1.
  step("grant, service unreachable",
       grant_with({"--policy-service-url", "http://127.0.0.1:9", "--policy-service-scope", "prod",
                   "--policy-service-token", kToken}),
       1);
  // Without --policy-service-scope the run exits with 1.
  step("grant, no scope", grant_with({"--policy-service-url", stub_->base_url(), "--policy-service-token", kToken}),
       1);
  // Identical to the successful grants except that the change_ticket fact is missing, and the
  // service's ruleset refuses it, status 1.
  step("grant, refused by the service's ruleset",
       grant_with({"--explain", "--policy-service-url", stub_->base_url(), "--policy-service-scope", "prod",
                   "--policy-service-token", kToken}),
       1);

  std::vector<std::pair<std::string, std::string>> secrets = {{"passphrase", kPassphrase},
                                                             {"wrong passphrase", kWrongPassphrase},
                                                             {"token", kToken},
                                                             {"wrong token", kWrongToken}};
  // Only a.key, b.key and c.key were written; d.key and e.key came from failing runs.
  for (const std::string key_file : {"a.key", "b.key", "c.key"}) secrets.emplace_back(key_file + " seed", seed_of(key_file));
  // Places to search: first every recorded run's output, then every file under the test directory,
  // including keys, signed rulesets and the state file.
  std::vector<std::pair<std::string, std::string>> places = printed_;
  for (auto& file : every_file(dir_.path())) places.push_back(std::move(file));
  // The state file must exist and be non-empty, so the search really covers a state the runs
  // wrote.
  ASSERT_FALSE(read_file(dir_.file("vellari.state.json")).empty());
  for (const auto& [secret_name, secret] : secrets) {
    // An empty secret, as seed_of returns on failure, stops the test here rather than being
    // searched for.
    ASSERT_EQ(secret.empty(), false) << secret_name;
    // Every leak form of every secret is checked against every place, and each hit is reported
    // with the secret's name and where it appeared.
    for (const std::string& form : leak_forms(secret)) {
      for (const auto& [where, text] : places) {
        EXPECT_EQ(text.find(form), std::string::npos) << secret_name << " in " << where << ": " << text;
      }
    }
  }
}

// Each secret comes from its option, a file, standard input or its
// environment variable: the command line wins over the environment, one
// trailing line break of a file is dropped, and giving both the option and
// the file is a usage error.
TEST_F(Secrets, ComeFromTheOptionAFileStandardInputOrTheEnvironment) {
  // Each case runs the binary once with standard input fed from input.txt; opens_with is set only
  // for keygen cases.
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string input;  // standard input
    int status;
    std::string err;
    // For keygen: the passphrase that opens the key it wrote.
    std::optional<std::string> opens_with = std::nullopt;
  };
  // The suffix shared by all usage errors, status 2.
  const std::string more = "\n\nFor more information, try '--help'.\n";
  const std::map<std::string, std::string> right_env = {{"VELLARI_POLICY_PASSPHRASE", kPassphrase}};
  const std::map<std::string, std::string> wrong_env = {{"VELLARI_POLICY_PASSPHRASE", kWrongPassphrase}};
  const std::map<std::string, std::string> wrong_token_env = {{"VELLARI_POLICY_SERVICE_TOKEN", kWrongToken}};
  write_file(dir_.file("pass.txt"), kPassphrase + "\n");
  // Two line breaks: only one is dropped, so that key opens with kPassphrase followed by "\n".
  write_file(dir_.file("pass-two-breaks.txt"), kPassphrase + "\n\n");
  write_file(dir_.file("token.txt"), kToken + "\n");
  const std::vector<std::string> keygen = {"policy", "keygen", "--out", "k.key"};
  // Includes the change_ticket fact, so the service accepts the grant whenever the token is right.
  const std::vector<std::string> grant = {"consent", "grant", "--scope", "experiment:" + experiment(),
                                          "--granted-by", kAdmin, "--role", "administrator", "--reason", "r",
                                          "--expires", "2030-01-01T01:00:00Z", "--fact", "change_ticket=C",
                                          "--policy-service-url", stub_->base_url(), "--policy-service-scope", "prod"};
  const auto with = [](std::vector<std::string> args, const std::vector<std::string>& extra) {
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const std::vector<Case> cases = {
      {"passphrase option", with(keygen, {"--passphrase", kPassphrase}), {}, "", 0, "", kPassphrase},
      {"passphrase file", with(keygen, {"--passphrase-file", "pass.txt"}), {}, "", 0, "", kPassphrase},
      {"passphrase file, one line break dropped", with(keygen, {"--passphrase-file", "pass-two-breaks.txt"}), {},
       "", 0, "", kPassphrase + "\n"},
      {"passphrase on standard input", with(keygen, {"--passphrase-file", "-"}), {}, kPassphrase + "\n", 0, "",
       kPassphrase},
      {"passphrase environment", keygen, right_env, "", 0, "", kPassphrase},
      {"passphrase file over the environment", with(keygen, {"--passphrase-file=pass.txt"}), wrong_env, "", 0, "",
       kPassphrase},
      {"passphrase option over the environment", with(keygen, {"--passphrase", kPassphrase}), wrong_env, "", 0, "",
       kPassphrase},
      {"passphrase option and file", with(keygen, {"--passphrase", kPassphrase, "--passphrase-file", "pass.txt"}),
       {}, "", 2, "error: --passphrase excludes --passphrase-file" + more},
      {"passphrase file missing", with(keygen, {"--passphrase-file", "missing.txt"}), right_env, "", 1,
       "error: --passphrase-file missing.txt: No such file or directory\n"},
      {"passphrase file a directory", with(keygen, {"--passphrase-file", "."}), {}, "", 1,
       "error: --passphrase-file .: Is a directory\n"},
      {"token file", with(grant, {"--policy-service-token-file", "token.txt"}), {}, "", 0, ""},
      {"token on standard input", with(grant, {"--policy-service-token-file", "-"}), {}, kToken, 0, ""},
      {"token file over the environment", with(grant, {"--policy-service-token-file", "token.txt"}),
       wrong_token_env, "", 0, ""},
      {"token environment, wrong", grant, wrong_token_env, "", 1,
       "error: GET " + stub_->base_url() + "/v1/trust-keys: The requested URL returned error: 401\n"},
      {"token option and file",
       with(grant, {"--policy-service-token", kToken, "--policy-service-token-file", "token.txt"}), {}, "", 2,
       "error: --policy-service-token excludes --policy-service-token-file" + more},
      {"token file missing", with(grant, {"--policy-service-token-file", "missing.txt"}), {}, "", 1,
       "error: --policy-service-token-file missing.txt: No such file or directory\n"},
  };
  // Each case runs in the shared directory, so per-case files are reset first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Removed so that opens_with checks the key written by this case; removing a missing file is
    // not an error.
    std::filesystem::remove(dir_.file("k.key"));
    // Written even when empty, so that the redirect always finds the file.
    write_file(dir_.file("input.txt"), c.input);
    // The shell's $0 is ZZ_BINARY and "$@" is everything after it; exec replaces the shell, so the
    // status seen is the program's own, with stdin read from input.txt in the working directory.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" < input.txt", ZZ_BINARY, "--now", kNow};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = zz_test::start_program(argv, dir_.path(), c.env).wait();
    EXPECT_EQ(r.status, c.status) << r.out;
    // Standard error must match exactly, so messages name the option or file but never a secret
    // value.
    EXPECT_EQ(r.err, c.err);
    for (const std::string& secret : {kPassphrase, kWrongPassphrase, kToken, kWrongToken}) {
      EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << r.out << r.err;
    }
    // Only keygen cases set opens_with; the grant cases end here.
    if (!c.opens_with) continue;
    auto file = zz::trust::read_sealed_signing_key(read_file(dir_.file("k.key")));
    ASSERT_TRUE(file.has_value());
    // The key must open with exactly the passphrase this case expects, including a kept line
    // break.
    EXPECT_TRUE(zz::trust::unlock_sealed_signing_key(*file, *c.opens_with, *Timestamp::from_str(kNow)).has_value());
  }
}

// Whatever stands around it, a secret option's value never shows in a usage
// error; other words show only when they are names the program knows (or
// near misses of them), and control characters are escaped.
TEST(SecretsInUsageErrors, AreNeverShown) {
  const std::string more = "\n\nFor more information, try '--help'.\n";
  const std::vector<UsageErrorCase> cases = {
      {"token on a command without it", {"experiment", "list", "--policy-service-token", kToken},
       "error: The following arguments were not expected: --policy-service-token <value>" + more},
      {"token with = on a command without it", {"experiment", "list", "--policy-service-token=" + kToken},
       "error: The following argument was not expected: --policy-service-token=<value>" + more},
      {"passphrase taken as the value of --now", {"--now", "--passphrase", kPassphrase, "experiment", "list"},
       "error: The following argument was not expected: <value>" + more},
      {"passphrase taken as the value of --out", {"policy", "keygen", "--out", "--passphrase", kPassphrase},
       "error: The following argument was not expected: <value>" + more},
      {"misspelt passphrase option", {"--passphrse", kPassphrase, "experiment", "list"},
       "error: The following arguments were not expected: --passphrse <value>\n"
       "did you mean '--passphrase' for '--passphrse'?" +
           more},
      {"misspelt token option", {"experiment", "list", "--policy-servce-token", kToken},
       "error: The following arguments were not expected: --policy-servce-token <value>\n"
       "did you mean '--policy-service-token' for '--policy-servce-token'?" +
           more},
      {"passphrase that looks like a command", {"experiment", "list", "--passphrase", "lists", "--passphrase", "x"},
       "error: --passphrase: At Most 1 required but received 2" + more},
      {"unknown word and a near miss", {"experimnt", "list", "hunter2"},
       "error: The following arguments were not expected: experimnt list <value>\n"
       "did you mean 'experiment' for 'experimnt'?" +
           more},
      {"unknown option with a value", {"experiment", "list", "--bogus-option=" + kToken},
       "error: The following argument was not expected: <value>=<value>" + more},
      {"control characters in a near miss", {"experiment", "list", "--jso\x1b"},
       "error: The following argument was not expected: --jso\\u{1b}\n"
       "did you mean '--json' for '--jso\\u{1b}'?" +
           more},
      {"help for an unknown command", {"help", kToken}, "error: unrecognized subcommand '<value>'" + more},
  };
  // Usage errors must create nothing; the directory is checked empty at the end.
  TempDir dir;
  // The expected messages are checked by the helper; here each run's stderr is also searched for
  // the raw secrets.
  for (const RunResult& r : expect_usage_errors(cases, dir.path())) {
    for (const std::string& secret : {kToken, kPassphrase}) EXPECT_EQ(r.err.find(secret), std::string::npos);
  }
  EXPECT_TRUE(list_dir(dir.path()).empty());
}

// The text of /proc/{pid}/{what}, its zero separators as spaces.
std::string proc_text(pid_t pid, const std::string& what) {
  std::string text = read_file("/proc/" + std::to_string(pid) + "/" + what);
  // Both files separate their entries with NUL bytes; spaces keep the text searchable and
  // printable in failure messages.
  for (char& c : text) c = c == '\0' ? ' ' : c;
  return text;
}

// A run held at the state lock has parsed its command line already: neither
// its arguments nor its environment show the secrets any more.
TEST(SecretsInTheProcess, AreGoneFromArgumentsAndEnvironmentOnceParsed) {
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  // Both token cases pass kPassphrase as the token, so one string is searched for in every case.
  const std::vector<Case> cases = {
      {"passphrase option", {"--passphrase", kPassphrase, "experiment", "list"}, {}},
      {"passphrase option with =", {"experiment", "list", "--passphrase=" + kPassphrase}, {}},
      {"passphrase environment", {"experiment", "list"}, {{"VELLARI_POLICY_PASSPHRASE", kPassphrase}}},
      {"token option",
       {"consent", "grant", "--scope", "experiment:" + kTenant, "--granted-by", kAdmin, "--role", "administrator",
        "--reason", "r", "--expires", "2030-01-01T01:00:00Z", "--policy-service-token", kPassphrase},
       {}},
      {"token environment",
       {"consent", "grant", "--scope", "experiment:" + kTenant, "--granted-by", kAdmin, "--role", "administrator",
        "--reason", "r", "--expires", "2030-01-01T01:00:00Z"},
       {{"VELLARI_POLICY_SERVICE_TOKEN", kPassphrase}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // O_CLOEXEC keeps this descriptor, and so its lock, out of the started run.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The exclusive flock is taken before the run starts, so the run is held waiting once it has
    // parsed and cannot finish until LOCK_UN.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    Running held = start(c.args, dir.path(), c.env);
    // Waits for the parse, which comes before the lock; a run that never
    // wipes fails here once the limit has passed.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string cmdline = proc_text(held.pid(), "cmdline");
    std::string environment = proc_text(held.pid(), "environ");
    // Polls until neither text holds the secret, the deadline passes, or the run exits.
    while ((cmdline.find(kPassphrase) != std::string::npos || environment.find(kPassphrase) != std::string::npos) &&
           std::chrono::steady_clock::now() < deadline && held.still_running()) {
      std::this_thread::sleep_for(20ms);
      cmdline = proc_text(held.pid(), "cmdline");
      environment = proc_text(held.pid(), "environ");
    }
    // A run that exited was never held at the lock, so its /proc texts would prove nothing.
    EXPECT_TRUE(held.still_running());
    EXPECT_EQ(cmdline.find(kPassphrase), std::string::npos) << cmdline;
    EXPECT_EQ(environment.find(kPassphrase), std::string::npos) << environment;
    // Released before waiting; otherwise the run could never finish.
    ASSERT_EQ(::flock(fd, LOCK_UN), 0);
    ::close(fd);
    const RunResult r = held.wait_for(60s);
    // 128 + SIGKILL, that is 137, means the run was killed rather than finishing after the lock
    // was released.
    EXPECT_NE(r.status, 128 + SIGKILL) << r.err;
  }
}

// A run can neither dump core (which would hold the passphrase, the token or
// the state's seed) nor be read by other processes of its user, whatever
// limit it was started with.
TEST(SecretsInTheProcess, NoCoreDumpCanHoldThem) {
  TempDir dir;
#ifdef ZZ_PRELOAD_FIRST
  // LD_PRELOAD takes a colon-separated list; ZZ_PRELOAD_FIRST, when defined, is kept ahead of the
  // shim.
  const std::string preload = std::string(ZZ_PRELOAD_FIRST) + ":" + ZZ_REPORT_DUMPABLE_SHIM;
#else
  const std::string preload = ZZ_REPORT_DUMPABLE_SHIM;
#endif
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &before), 0);
  rlimit unlimited = before;
  // The soft core limit is raised to the hard limit, so the run starts with the largest core limit
  // it is allowed.
  unlimited.rlim_cur = unlimited.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &unlimited), 0);
  const RunResult r = run({"--passphrase", kPassphrase, "experiment", "list"}, dir.path(),
                          {{"LD_PRELOAD", preload}, {"ZZ_REPORT_DUMPABLE", dir.file("report.txt")}});
  // The limit is restored right after the run, before any check that could end the test.
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &before), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  // The shim's report must be exactly this line: the run ended up neither dumpable nor with a core
  // limit above 0, although it started with the raised limit.
  EXPECT_EQ(read_file(dir.file("report.txt")), "dumpable=0 core=0\n");
}

}  // namespace
}  // namespace zz_e2e
