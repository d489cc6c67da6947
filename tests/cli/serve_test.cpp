// `serve` end to end: the binary started on 127.0.0.1:0 and asked over HTTP.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cli_harness.hpp"
#include "consent_test_support.hpp"
#include "contracts/ids.hpp"
#include "contracts/json.hpp"
#include "test_support/json_text.hpp"
#include "serve_support.hpp"

namespace zz_e2e {
namespace {

namespace json = zz::contracts::json;
using zz_test::parsed;

// kOtherTenant owns the foreign flag in the isolation test, and kAllowed and kDenied are the
// subjects named by the allow and deny rules of "theme". kToken is 39 characters long, above the
// 32-character minimum that the start refusals check.
const std::string kOtherTenant = "44444444-5555-4666-8777-888888888888";
const std::string kAllowed = "aaaaaaaa-1111-4222-8333-444444444444";
const std::string kDenied = "dddddddd-1111-4222-8333-444444444444";
const std::string kToken = "serve-token-0123456789-abcdefghijklmnop";

// `extra` must begin with a comma, because it is inserted right after workspaceId inside
// "context". For example, context_body(s, R"(,"region":"eu")") ends with
// "workspaceId":"…","region":"eu"}}.
std::string context_body(const std::string& subject, const std::string& extra = {}) {
  return R"({"context":{"targetingKey":")" + subject + R"(","tenantId":")" + kTenant + R"(","workspaceId":")" +
         kWorkspace + "\"" + extra + "}}";
}

// Returns the sentinel "<absent>" rather than failing, so a missing or non-string member shows up
// as a readable mismatch in EXPECT_EQ.
std::string string_at(const json::Value& v, const char* name) {
  const auto found = v.FindMember(name);
  if (found == v.MemberEnd() || !found->value.IsString()) return "<absent>";
  return found->value.GetString();
}

// The one-line value form `flag evaluate` prints, from a served value.
std::string one_line(const json::Value& served) {
  // The kind is chosen by JSON type: a bool maps to Bool, an unsigned integer to Percentage (100
  // becomes "Percentage(Percentage(100))"), and anything else is read as a string and mapped to
  // Variant.
  const json::Value& value = served["value"];
  if (value.IsBool()) return value.GetBool() ? "Bool(true)" : "Bool(false)";
  if (value.IsUint()) return "Percentage(Percentage(" + std::to_string(value.GetUint()) + "))";
  return "Variant(Slug(" + std::string(value.GetString()) + "))";
}

// Runs a helper program to its end.
RunResult run_program_for_test(const std::vector<std::string>& argv, const std::string& cwd) {
  // Waits up to sixty seconds for the program to finish.
  return start_program(argv, cwd).wait_for(std::chrono::seconds(60));
}

// Builds one state file holding a flag for each evaluation outcome, and keeps their ids in
// `flags_` by key so requests can name a flag either by key or by id.
class Serve : public ConsentFixture {
 protected:
  // Flags covering every reason and value kind, by key.
  void build_state() {
    // Flags under `secure_experiment` depend on the consent granted at the end of the sequence for
    // "experiment:" plus that experiment's id.
    const std::string secure_experiment = experiment("security-relevant", "2030-02-01T00:00:00Z");
    const std::string standard_experiment = experiment("standard", "");
    // Stores the new flag's id under its key, so the rule and enable helpers below can look it up.
    const auto standard = [&](const std::string& key, std::vector<std::string> extra) {
      return flags_[key] = flag(standard_experiment, key, std::move(extra));
    };
    const auto rule = [&](const std::string& key, const std::string& name, const std::string& criteria,
                          const std::string& outcome) {
      EXPECT_EQ(zz({"flag", "add-rule", "--flag", flags_[key], "--name", name, "--criteria", criteria, "--outcome",
                    outcome, "--actor", kAdmin})
                    .status,
                0);
    };
    const auto enable = [&](const std::string& key) {
      const RunResult r = zz({"flag", "enable", "--flag", flags_[key], "--actor", kAdmin});
      EXPECT_EQ(r.status, 0) << r.err;
    };
    // "plain": false by default and true only through its region:eu rule, so the European subjects
    // give a targeting match.
    standard("plain", {"--default", "bool:false"});
    rule("plain", "europe", "region:eu", "bool:true");
    enable("plain");
    // "rollout": a 50% rule serving 100 over a default of 0, so the random subjects split between
    // the rule and the default.
    standard("rollout", {"--kind", "percentage", "--default", "pct:0"});
    rule("rollout", "half", "percentage:50", "pct:100");
    enable("rollout");
    // "theme": three rules in the order allow, region, deny, all serving green, with blue as the
    // default.
    standard("theme", {"--kind", "variant", "--variants", "blue,green", "--default", "variant:blue"});
    rule("theme", "allowed", "allow:" + kAllowed, "variant:green");
    rule("theme", "europe", "region:eu", "variant:green");
    rule("theme", "denied", "deny:" + kDenied, "variant:green");
    enable("theme");
    // "killed": its rule covers everyone, but the kill switch turned on below overrides it.
    standard("killed", {"--default", "bool:false"});
    rule("killed", "everyone", "percentage:100", "bool:true");
    enable("killed");
    EXPECT_EQ(zz({"flag", "kill-switch", "on", "--flag", flags_["killed"], "--actor", kAdmin}).status, 0);
    // "draft" is created but never enabled, so it stays inactive.
    standard("draft", {"--default", "bool:false"});
    // "mfa" is never enabled and carries an authentication guard; the metrics test counts its
    // evaluations under guarded_capability_enforced.
    flags_["mfa"] = flag(secure_experiment, "mfa",
                         {"--risk", "security-relevant", "--guard", "authentication", "--default", "bool:true"});
    flags_["secure"] = flag(secure_experiment, "secure");
    rule("secure", "everyone", "percentage:100", "bool:true");
    // `consent_` keeps the grant's id so revoke_consent() can revoke it later; `consent_expires_`
    // must be set before build_state() runs to change the expiry.
    consent_ = id_after(grant("experiment:" + secure_experiment, consent_expires_), "granted consent");
    enable("secure");
    // Not visible to anyone.
    standard("gone", {"--default", "bool:false"});
    EXPECT_EQ(zz({"flag", "retire", "--flag", flags_["gone"], "--actor", kAdmin}).status, 0);
  }

  // Returns the command's standard output; the status is checked without stopping the test.
  std::string revoke_consent() {
    const RunResult r = zz({"consent", "revoke", "--consent", consent_, "--by", kAdmin, "--role", "administrator"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // `--now` goes before the subcommand, so the server evaluates at a fixed instant rather than the
  // wall clock.
  std::vector<std::string> serve_args(const std::string& now = kNow) { return {"--now", now, "serve"}; }

  std::map<std::string, std::string> flags_;
  std::string consent_;
  std::string consent_expires_ = "2030-01-01T12:00:00Z";
};

TEST_F(Serve, EveryFlagServesWhatFlagEvaluateRecords) {
  build_state();
  // Revoking before the server starts makes "secure" give consent_missing_or_expired from the
  // first request.
  revoke_consent();
  ServeRun server(serve_args(), dir_.path());
  ASSERT_TRUE(server.started()) << server.err_so_far();
  EXPECT_TRUE(std::regex_match(server.announced(), std::regex("listening on http://127\\.0\\.0\\.1:[0-9]+")));

  std::vector<std::string> subjects = {kAllowed, kDenied};
  // Two fixed subjects plus ten random ones make twelve, so the 50% rollout very likely reaches
  // both its rule and its default.
  for (int i = 0; i < 10; ++i) subjects.push_back(zz::contracts::Uuid::new_v4().to_string());
  const std::string copy = dir_.file("copy.json");
  // `flag evaluate` appends its record to the file given by `--state`, so it runs against a copy
  // and the file the server reads stays as the commands left it.
  std::filesystem::copy_file(dir_.file("vellari.state.json"), copy);
  // OFREP reason for each system reason.
  const std::map<std::string, std::string> expected_ofrep = {
      {"guarded_capability_enforced", "STATIC"}, {"inactive", "DISABLED"},
      {"kill_switch_engaged", "DISABLED"},       {"consent_missing_or_expired", "DISABLED"},
      {"explicit_denylist", "TARGETING_MATCH"},  {"default", "DEFAULT"}};
  std::map<std::string, int> seen;
  for (const std::string key : {"plain", "rollout", "theme", "killed", "draft", "mfa", "secure"}) {
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      const std::string& subject = subjects[i];
      // Subjects 0, 3, 6 and 9 (kAllowed among them) send region "eu".
      const bool europe = i % 3 == 0;
      SCOPED_TRACE(key + " " + subject + (europe ? " eu" : ""));
      const HttpReply reply = http("POST", server.url("/ofrep/v1/evaluate/flags/" + key),
                                   context_body(subject, europe ? R"(,"region":"eu")" : ""));
      ASSERT_EQ(reply.status, 200) << reply.body;
      const json::Document served = parsed(reply.body);

      std::vector<std::string> args = {"--state", copy, "--now", kNow, "--json", "flag", "evaluate", "--flag",
                                       flags_[key], "--tenant", kTenant, "--workspace", kWorkspace, "--subject",
                                       subject};
      if (europe) args.insert(args.end(), {"--region", "eu"});
      const RunResult evaluated = run(args, dir_.path());
      ASSERT_EQ(evaluated.status, 0) << evaluated.err;
      // The served value, rendered the way `flag evaluate` prints it, must equal what the command
      // itself printed for the same subject and context.
      EXPECT_EQ(evaluated.out, "{\"result\":\"" + one_line(served) + "\",\"subject\":\"" + subject + "\"}\n");
      const json::Document state = parsed(read_file(copy));
      // The last entry in the copy's evaluations is the record that the evaluate command just
      // wrote.
      const json::Value& recorded = state["registry"]["evaluations"][state["registry"]["evaluations"].Size() - 1];
      const json::Value& reason = recorded["reason"];
      // A rule match is stored as an object such as {"rule_matched":{"rule":"half"}}, and its
      // compact sorted JSON text is what the server puts in metadata.reason; other reasons are
      // plain strings.
      const std::string reason_text = reason.IsString() ? reason.GetString() : json::write_compact_sorted(reason);
      EXPECT_EQ(string_at(served["metadata"], "reason"), reason_text);
      EXPECT_EQ(string_at(served["metadata"], "flagId"), flags_[key]);
      EXPECT_EQ(string_at(served, "key"), key);
      const std::string ofrep = string_at(served, "reason");
      if (reason.IsString()) {
        EXPECT_EQ(ofrep, expected_ofrep.at(reason.GetString()));
      } else {
        // A rule match on the percentage flag "rollout" maps to SPLIT; a rule match on any other
        // flag maps to TARGETING_MATCH.
        EXPECT_EQ(ofrep, key == "rollout" ? "SPLIT" : "TARGETING_MATCH");
        EXPECT_EQ(string_at(served["metadata"], "rule"), reason["rule_matched"]["rule"].GetString());
      }
      // Variant flags also echo the string value in "variant".
      if (served["value"].IsString()) EXPECT_EQ(string_at(served, "variant"), served["value"].GetString());
      ++seen[ofrep];
    }
  }
  // The table reaches every reason.
  for (const std::string ofrep : {"STATIC", "SPLIT", "TARGETING_MATCH", "DEFAULT", "DISABLED"}) {
    EXPECT_GT(seen[ofrep], 0) << ofrep;
  }
  // The server wrote nothing: its state is as the commands left it.
  EXPECT_EQ(server.stop().status, 0);
}

TEST_F(Serve, ProtocolErrorsAndTenantIsolation) {
  build_state();
  // A second flag under the key "plain" and a flag of another tenant.
  const std::string standard_experiment = experiment("standard", "");
  // A second flag keyed "plain" that is never enabled; a lookup by key becomes ambiguous, while a
  // lookup by its id still answers "inactive".
  const std::string twin = flag(standard_experiment, "plain", {"--default", "bool:false"});
  const RunResult other_experiment =
      zz({"experiment", "create", "--tenant", kOtherTenant, "--workspace", kWorkspace, "--name", "x",
          "--description", "d", "--owner", kAdmin});
  const std::string foreign_experiment = id_after(other_experiment, "created experiment");
  const std::string foreign = id_after(
      zz({"flag", "create", "--experiment", foreign_experiment, "--tenant", kOtherTenant, "--workspace", kWorkspace,
          "--key", "foreign", "--description", "d", "--default", "bool:false", "--actor", kAdmin}),
      "created flag");
  // The state text from before the server starts; the test ends by checking that serving left it
  // unchanged.
  const std::string before = state();
  ServeRun server(serve_args(), dir_.path());
  ASSERT_TRUE(server.started()) << server.err_so_far();

  const std::string subject = "5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9";
  // Sorts the two ids, so the expected message lists the smaller one first whatever order they
  // were created in.
  const auto [first, second] = std::minmax(flags_["plain"], twin);
  const std::string shared = "flag key plain is shared by flags " + first + ", " + second;
  struct Case {
    std::string path;
    std::string body;
    long status;
    std::string answer;
  };
  const std::string single = "/ofrep/v1/evaluate/flags/";
  // Each case gives the exact status and body. Requests for a single flag echo the requested key
  // or id in "key", while errors in the bulk request have no key. The "chainSequence":0 in the
  // twin case is replaced below with the stored sequence.
  const std::vector<Case> cases = {
      {single + "mfa", "{", 400,
       R"({"key":"mfa","errorCode":"PARSE_ERROR","errorDetails":"missing a name for object member at line 1 column 2"})"},
      {single + "mfa", R"({"context":{"tenantId":")" + kTenant + R"("}})", 400,
       R"({"key":"mfa","errorCode":"TARGETING_KEY_MISSING","errorDetails":"the context has no targetingKey"})"},
      {single + "mfa", context_body("not-a-uuid"), 400,
       R"({"key":"mfa","errorCode":"INVALID_CONTEXT","errorDetails":"subject: not a valid UUID: \"not-a-uuid\""})"},
      {single + "mfa", R"({"context":{"targetingKey":")" + subject + R"(","tenantId":"x","workspaceId":"y"}})", 400,
       R"({"key":"mfa","errorCode":"INVALID_CONTEXT","errorDetails":"tenant: not a valid UUID: \"x\""})"},
      {single + "mfa", R"({"context":{"targetingKey":")" + subject + R"(","tenantId":")" + kTenant + R"("}})", 400,
       R"({"key":"mfa","errorCode":"INVALID_CONTEXT","errorDetails":"the context has no workspaceId"})"},
      {single + "mfa", context_body(subject, R"(,"environment":"prod")"), 400,
       R"({"key":"mfa","errorCode":"INVALID_CONTEXT","errorDetails":"--environment: unknown tier \"prod\""})"},
      {single + "mfa", context_body(subject, R"(,"version":"A B")"), 400,
       R"({"key":"mfa","errorCode":"INVALID_CONTEXT","errorDetails":"invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens"})"},
      {single + "mfa", context_body(subject, R"(,"role":7)"), 400,
       R"({"key":"mfa","errorCode":"INVALID_CONTEXT","errorDetails":"context member role must be a string"})"},
      {single + "mfa", "[1]", 400,
       R"({"key":"mfa","errorCode":"INVALID_CONTEXT","errorDetails":"the request body must be a JSON object"})"},
      {single + "nothing-here", context_body(subject), 404,
       R"({"key":"nothing-here","errorCode":"FLAG_NOT_FOUND","errorDetails":"flag not found: nothing-here"})"},
      {single + "gone", context_body(subject), 404,
       R"({"key":"gone","errorCode":"FLAG_NOT_FOUND","errorDetails":"flag not found: gone"})"},
      {single + flags_["gone"], context_body(subject), 404,
       R"({"key":")" + flags_["gone"] + R"(","errorCode":"FLAG_NOT_FOUND","errorDetails":"flag not found: )" +
           flags_["gone"] + "\"}"},
      // Another tenant's flag, by key and by id: no sign that it exists.
      {single + "foreign", context_body(subject), 404,
       R"({"key":"foreign","errorCode":"FLAG_NOT_FOUND","errorDetails":"flag not found: foreign"})"},
      {single + foreign, context_body(subject), 404,
       R"({"key":")" + foreign + R"(","errorCode":"FLAG_NOT_FOUND","errorDetails":"flag not found: )" + foreign +
           "\"}"},
      {single + "plain", context_body(subject), 400,
       R"({"key":"plain","errorCode":"GENERAL","errorDetails":")" + shared + "\"}"},
      // The id of a flag whose key is shared still answers.
      {single + twin, context_body(subject), 200,
       R"({"key":")" + twin + R"(","value":false,"reason":"DISABLED","metadata":{"flagId":")" + twin +
           R"(","reason":"inactive","chainSequence":)" + std::to_string(0) + "}}"},
      {"/ofrep/v1/evaluate/flags", "nope", 400,
       R"({"errorCode":"PARSE_ERROR","errorDetails":"invalid value at line 1 column 2"})"},
      {"/ofrep/v1/evaluate/flags", R"({"context":{}})", 400,
       R"({"errorCode":"TARGETING_KEY_MISSING","errorDetails":"the context has no targetingKey"})"},
  };
  const json::Document stored = parsed(before);
  // The chain_sequence recorded before serving; the twin answer must report it.
  const std::string sequence = std::to_string(stored["chain_sequence"].GetUint64());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    const HttpReply reply = http("POST", server.url(c.path), c.body);
    EXPECT_EQ(reply.status, c.status);
    // Only the literal "chainSequence":0 is replaced, so every other part of each answer is
    // compared byte for byte.
    EXPECT_EQ(reply.body, std::regex_replace(c.answer, std::regex("\"chainSequence\":0"),
                                             "\"chainSequence\":" + sequence));
    // Error replies must also say application/json.
    EXPECT_EQ(reply.header("content-type"), "application/json");
  }
  // The bulk answer names the shared key once, as a failure, and leaves out
  // retired and foreign flags.
  const HttpReply bulk = http("POST", server.url("/ofrep/v1/evaluate/flags"), context_body(subject));
  ASSERT_EQ(bulk.status, 200);
  const json::Document answer = parsed(bulk.body);
  std::vector<std::string> keys;
  for (const auto& item : answer["flags"].GetArray()) keys.push_back(string_at(item, "key"));
  // Keys come back in sorted order, without "gone" (retired) or "foreign" (other tenant). "plain"
  // appears once, at index 3, as an error entry instead of one entry for each of the two flags.
  EXPECT_EQ(keys, (std::vector<std::string>{"draft", "killed", "mfa", "plain", "rollout", "secure", "theme"}));
  EXPECT_EQ(string_at(answer["flags"][3], "errorCode"), "GENERAL");
  EXPECT_EQ(string_at(answer["flags"][3], "errorDetails"), shared);

  // Methods and paths outside the protocol.
  EXPECT_EQ(http("GET", server.url("/ofrep/v1/evaluate/flags/mfa")).status, 405);
  EXPECT_EQ(http("POST", server.url("/healthz"), "{}").status, 405);
  EXPECT_EQ(http("GET", server.url("/elsewhere")).status, 404);

  EXPECT_EQ(server.stop().status, 0);
  // Serving, including every error case, changed nothing in the state file.
  EXPECT_EQ(state(), before);
}

TEST_F(Serve, BulkEntityTagChangesWhenAConsentLapsesWithoutAReload) {
  // The short expiry must be set before build_state(), so the consent lapses while the server is
  // running.
  consent_expires_ = "2030-01-01T00:00:03Z";
  build_state();
  ServeRun server(serve_args(), dir_.path());
  ASSERT_TRUE(server.started()) << server.err_so_far();
  const std::string body = context_body(kAllowed);
  const std::string bulk = server.url("/ofrep/v1/evaluate/flags");

  const HttpReply first = http("POST", bulk, body);
  ASSERT_EQ(first.status, 200);
  const std::string etag = first.header("etag");
  // The tag is a quoted string of 32 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(etag, std::regex("\"[0-9a-f]{32}\"")));
  EXPECT_NE(first.body.find(R"({"key":"secure","value":true,"reason":"SPLIT")"), std::string::npos) << first.body;

  // A matching If-None-Match gives 304 with an empty body and the same tag, while a tag that does
  // not match still gets the full 200 answer.
  const HttpReply unchanged = http("POST", bulk, body, {"If-None-Match: " + etag});
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");
  EXPECT_EQ(unchanged.header("etag"), etag);
  EXPECT_EQ(http("POST", bulk, body, {"If-None-Match: \"other\""}).status, 200);

  // The consent lapses three seconds after the server's starting instant.
  HttpReply lapsed;
  // Resends with the old tag until the answer is no longer 304. Nothing writes the state file, so
  // the change can only come from the consent expiring over time.
  EXPECT_TRUE(eventually([&] {
    lapsed = http("POST", bulk, body, {"If-None-Match: " + etag});
    return lapsed.status == 200;
  }));
  EXPECT_NE(lapsed.header("etag"), etag);
  EXPECT_NE(lapsed.body.find(R"({"key":"secure","value":false,"reason":"DISABLED")"), std::string::npos)
      << lapsed.body;
  EXPECT_EQ(server.stop().status, 0);
}

TEST_F(Serve, TokenLimitsAndHealth) {
  build_state();
  // The token comes from the environment rather than a file.
  ServeRun server(serve_args(), dir_.path(), {{"VELLARI_SERVE_TOKEN", kToken}});
  ASSERT_TRUE(server.started()) << server.err_so_far();
  const std::string url = server.url("/ofrep/v1/evaluate/flags/mfa");
  const std::string body = context_body(kAllowed);
  struct Case {
    std::vector<std::string> headers;
    long status;
  };
  // One character longer, one character shorter and the Basic scheme are all rejected; the scheme
  // name is matched without regard to case, so "bearer" passes.
  const std::vector<Case> cases = {
      {{}, 401},
      {{"Authorization: Bearer " + kToken + "x"}, 401},
      {{"Authorization: Bearer " + kToken.substr(0, kToken.size() - 1)}, 401},
      {{"Authorization: Basic " + kToken}, 401},
      {{"Authorization: Bearer " + kToken}, 200},
      {{"Authorization: bearer " + kToken}, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? "no header" : c.headers.front());
    const HttpReply reply = http("POST", url, body, c.headers);
    EXPECT_EQ(reply.status, c.status);
    // Rejections carry no body, only the challenge header.
    if (c.status == 401) {
      EXPECT_EQ(reply.body, "");
      EXPECT_EQ(reply.header("www-authenticate"), "Bearer");
    }
  }
  // Metrics also need the token, while health, below, does not.
  EXPECT_EQ(http("GET", server.url("/metrics")).status, 401);

  // Health needs no token and tells only the state's position and load.
  const HttpReply health = http("GET", server.url("/healthz"));
  EXPECT_EQ(health.status, 200);
  EXPECT_TRUE(std::regex_match(
      health.body,
      std::regex(R"(\{"chain_sequence":[0-9]+,"loaded_at":"2030-01-01T00:00:0[0-9.]*Z","last_reload_failed":false\})")))
      << health.body;

  // Over 64 KiB of body: 413, whether the length is declared or not.
  const std::string padding(64 * 1024, ' ');
  const std::string auth = "Authorization: Bearer " + kToken;
  EXPECT_EQ(http("POST", url, body + padding, {auth}).status, 413);
  EXPECT_EQ(http("POST", url, body + padding, {auth, "Transfer-Encoding: chunked"}).status, 413);
  EXPECT_EQ(http("POST", url, body + std::string(60 * 1024, ' '), {auth}).status, 200);

  // This is a GET, so the empty body is not sent; the header vector carries the token.
  const HttpReply metrics = http("GET", server.url("/metrics"), {}, {auth});
  EXPECT_EQ(metrics.status, 200);
  // The counts follow the requests above. Status 200 was returned 3 times: the two accepted tokens
  // plus the 60 KiB body. Status 401 was returned 4 times, for the four rejected headers, and 413
  // twice. There are also 3 guarded evaluations of mfa, one for each 200. Health requests have no
  // counter in this list.
  for (const std::string line :
       {"zozidaruva_serve_requests_total{endpoint=\"/ofrep/v1/evaluate/flags/{key}\",status=\"200\"} 3\n",
        "zozidaruva_serve_requests_total{endpoint=\"/ofrep/v1/evaluate/flags/{key}\",status=\"401\"} 4\n",
        "zozidaruva_serve_requests_total{endpoint=\"/metrics\",status=\"401\"} 1\n",
        "zozidaruva_serve_requests_total{endpoint=\"/ofrep/v1/evaluate/flags/{key}\",status=\"413\"} 2\n",
        "zozidaruva_serve_evaluations_total{reason=\"guarded_capability_enforced\"} 3\n",
        "zozidaruva_serve_reloads_total 0\n", "zozidaruva_serve_evaluation_log_dropped_total 0\n"}) {
    EXPECT_NE(metrics.body.find(line), std::string::npos) << line << metrics.body;
  }
  // Never labelled by flag key.
  EXPECT_EQ(metrics.body.find("mfa"), std::string::npos);
  EXPECT_EQ(server.stop().status, 0);
}

TEST_F(Serve, ReloadsAfterACommandAndKeepsTheOldStateOverACorruptOne) {
  build_state();
  ServeRun server(serve_args(), dir_.path());
  ASSERT_TRUE(server.started()) << server.err_so_far();
  const std::string url = server.url("/ofrep/v1/evaluate/flags/secure");
  const std::string body = context_body(kAllowed);
  EXPECT_NE(http("POST", url, body).body.find(R"("value":true,"reason":"SPLIT")"), std::string::npos);

  // A consent revoked through the command line turns the flag off.
  revoke_consent();
  EXPECT_TRUE(eventually([&] {
    return http("POST", url, body).body.find(R"("value":false,"reason":"DISABLED")") != std::string::npos;
  }));
  const std::string reloaded_health = http("GET", server.url("/healthz")).body;
  EXPECT_NE(reloaded_health.find("\"last_reload_failed\":false"), std::string::npos);

  // A corrupt file renamed over the state: the old snapshot keeps serving.
  const std::string served = http("POST", url, body).body;
  const std::string valid = state();
  write_file(dir_.file("corrupt.tmp"), "{ not a state");
  // The file is written beside the state and then renamed over it, so the server only ever sees a
  // whole file take the place of the old one, never a partial write.
  std::filesystem::rename(dir_.file("corrupt.tmp"), dir_.file("vellari.state.json"));
  EXPECT_TRUE(eventually([&] {
    return http("GET", server.url("/healthz")).body.find("\"last_reload_failed\":true") != std::string::npos;
  }));
  EXPECT_EQ(http("POST", url, body).body, served);
  // So does a well-formed state whose audit chain is broken: an old event changed.
  std::string tampered = valid;
  const std::size_t action = tampered.find("labs.flag.created");
  ASSERT_NE(action, std::string::npos);
  tampered.replace(action, std::string("labs.flag.created").size(), "labs.flag.createx");
  write_file(dir_.file("tampered.tmp"), tampered);
  std::filesystem::rename(dir_.file("tampered.tmp"), dir_.file("vellari.state.json"));
  EXPECT_TRUE(eventually([&] {
    // Health already reports a failed reload from the corrupt file, so the loop waits for this
    // rejection's message on stderr instead.
    return server.err_so_far().find("version: audit event") != std::string::npos;
  })) << server.err_so_far();
  EXPECT_EQ(http("POST", url, body).body, served);
  EXPECT_NE(http("GET", server.url("/healthz")).body.find("\"last_reload_failed\":true"), std::string::npos);
  const RunResult stopped = server.stop();
  EXPECT_EQ(stopped.status, 0);
  // Standard output holds nothing beyond the announcement line.
  EXPECT_EQ(stopped.out, server.announced() + "\n");
  EXPECT_NE(stopped.err.find("warning: reload failed, still serving the previous state: state file is corrupt or from "
                             "an incompatible version: "),
            std::string::npos)
      << stopped.err;
}

TEST_F(Serve, EvaluationLogGetsOneStoredLinePerEvaluation) {
  build_state();
  const std::string log = dir_.file("evaluations.jsonl");
  {
    std::vector<std::string> args = serve_args();
    args.insert(args.end(), {"--evaluation-log", log});
    ServeRun server(args, dir_.path());
    ASSERT_TRUE(server.started()) << server.err_so_far();
    EXPECT_EQ(http("POST", server.url("/ofrep/v1/evaluate/flags/theme"), context_body(kAllowed)).status, 200);
    EXPECT_EQ(http("POST", server.url("/ofrep/v1/evaluate/flags"), context_body(kDenied)).status, 200);
    // Rotation: the file moved away, SIGHUP, and the next lines go to a new file.
    EXPECT_TRUE(eventually([&] {
      const std::string written = read_file(log);
      // Eight lines: one for the single "theme" request and seven for the bulk answer (draft,
      // killed, mfa, plain, rollout, secure, theme).
      return std::count(written.begin(), written.end(), '\n') == 8;
    }));
    std::filesystem::rename(log, dir_.file("evaluations.1.jsonl"));
    // The file is renamed before the signal, so the server keeps writing to the moved file until
    // its reopen takes effect.
    server.send(SIGHUP);
    EXPECT_TRUE(eventually([&] {
      // Each try sends a fresh mfa request and succeeds once a recreated log holds that flag's id.
      // Requests sent before the reopen land in the rotated file, which is why it may hold more
      // than eight lines.
      return http("POST", server.url("/ofrep/v1/evaluate/flags/mfa"), context_body(kAllowed)).status == 200 &&
             file_exists(log) && read_file(log).find("\"flag_id\":\"" + flags_["mfa"]) != std::string::npos;
    }));
    EXPECT_EQ(server.stop().status, 0);
    // The recreated log is readable and writable only by its owner.
    EXPECT_EQ(file_mode(log), 0600U);
  }
  // The rotated file: the lines written before the reopen took effect.
  const std::string text = read_file(dir_.file("evaluations.1.jsonl"));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // Every line, including the last, must end in a newline.
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // One for the single flag, one per flag of the bulk answer, then those of the
  // requests sent while the reopen was on its way.
  ASSERT_GE(lines.size(), 1U + 7U);
  // Lines after the first eight come only from the mfa requests of the rotation loop.
  for (std::size_t i = 8; i < lines.size(); ++i) EXPECT_NE(lines[i].find(flags_["mfa"]), std::string::npos);
  // The first line is the "theme" request for kAllowed. It records the result and the rule_matched
  // reason as JSON objects, and the context as a 64-hex-digit blake3 hash.
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\{"flag_id":")" + flags_["theme"] + R"(","tenant_id":")" + kTenant +
                           R"(","workspace_id":")" + kWorkspace + R"(","subject":")" + kAllowed +
                           R"(","context_hash":"blake3:[0-9a-f]{64}","result":\{"variant":"green"\},"reason":\{"rule_matched":\{"rule":"allowed"\}\},"evaluated_at":"2030-01-01T00:00:0[0-9.]*Z"\})")))
      << lines[0];

  // The log may never be the state file.
  const RunResult refused = run({"--now", kNow, "serve", "--listen", "127.0.0.1:0", "--evaluation-log",
                                 dir_.file("vellari.state.json")},
                                dir_.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "error: --evaluation-log must not name the state file\n");
}

TEST_F(Serve, StartRefusalsLeaveNoStateBehind) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string error;
  };
  // Each refusal must exit 1 with the exact error and leave the directory empty. The first case
  // shows that even a missing state file is not created. A token of 33 characters is still
  // refused, for its "!".
  const std::vector<Case> cases = {
      {{"serve", "--listen", "127.0.0.1:0"}, {}, "reading/writing state file: No such file or directory"},
      {{"serve", "--listen", "localhost:80"},
       {},
       "--listen must be ADDR:PORT with a numeric IPv4 or [IPv6] address and a port 0..65535, got \"localhost:80\""},
      {{"serve", "--listen", "127.0.0.1:0"},
       {{"VELLARI_SERVE_TOKEN", "short"}},
       "the service token must be an RFC 6750 b64token of at least 32 characters"},
      {{"serve", "--listen", "127.0.0.1:0"},
       {{"VELLARI_SERVE_TOKEN", "0123456789abcdef0123456789abcdef!"}},
       "the service token must be an RFC 6750 b64token of at least 32 characters"},
      {{"serve", "--listen", "0.0.0.0:0"},
       {},
       "--listen 0.0.0.0:0 is not a loopback address: give a token (--token-file or VELLARI_SERVE_TOKEN) or "
       "--allow-unauthenticated"},
      {{"serve", "--listen", "0.0.0.0:0"},
       {{"VELLARI_SERVE_TOKEN", kToken}},
       "--listen 0.0.0.0:0 is not a loopback address: give --tls-cert and --tls-key, or --allow-plaintext behind a "
       "TLS-terminating proxy"},
      {{"serve", "--listen", "127.0.0.1:0", "--tls-cert", "c.pem"}, {}, "--tls-cert and --tls-key must be given together"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const RunResult r = run(c.args, dir_.path(), c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
    // Checked after every case, so no refusal creates a state file or any other file.
    EXPECT_EQ(list_dir(dir_.path()), std::vector<std::string>{});
  }
}

TEST_F(Serve, TokenFromAFileDropsOneLineBreak) {
  build_state();
  // Exactly one line break follows the token in the file.
  write_file(dir_.file("token"), kToken + "\n");
  ServeRun server({"--now", kNow, "serve", "--token-file", dir_.file("token")}, dir_.path());
  ASSERT_TRUE(server.started()) << server.err_so_far();
  const std::string url = server.url("/ofrep/v1/evaluate/flags/mfa");
  EXPECT_EQ(http("POST", url, context_body(kAllowed), {"Authorization: Bearer " + kToken}).status, 200);
  // Rejecting kToken plus "=" shows the stored token is exactly kToken, with the line break
  // dropped and nothing else kept.
  EXPECT_EQ(http("POST", url, context_body(kAllowed), {"Authorization: Bearer " + kToken + "="}).status, 401);
  EXPECT_EQ(server.stop().status, 0);
}

}  // namespace
}  // namespace zz_e2e

namespace zz_e2e {
namespace {

// A raw TCP connection to the server, for what no well-behaved client does.
class RawConnection {
 public:
  explicit RawConnection(const std::string& base_url) {
    const auto colon = base_url.rfind(':');
    const int port = std::stoi(base_url.substr(colon + 1));
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] bool connected() const { return connected_; }
  // MSG_NOSIGNAL makes a send on a connection the server has closed return an error instead of
  // raising SIGPIPE in the test process.
  void send_text(const std::string& text) { EXPECT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }
  // Everything until the server closes (or `limit` passes).
  std::string read_until_closed(std::chrono::seconds limit) {
    // SO_RCVTIMEO bounds each recv call, not the whole read, so a server that keeps trickling
    // bytes can hold this loop longer than `limit`.
    timeval timeout{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string text;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // Zero means the server closed cleanly. A negative result, a timeout or another error,
      // appends the "<timeout>" marker so the comparison fails visibly.
      if (n <= 0) return n == 0 ? text : text + "<timeout>";
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST_F(Serve, ARequestThatTakesTooLongToArriveIsCutOff) {
  build_state();
  ServeRun server(serve_args(), dir_.path());
  ASSERT_TRUE(server.started()) << server.err_so_far();
  RawConnection slow(server.url(""));
  ASSERT_TRUE(slow.connected());
  // Headers promising a body that never comes.
  slow.send_text("POST /ofrep/v1/evaluate/flags/mfa HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{");
  const auto started = std::chrono::steady_clock::now();
  // An empty result means the server closed the connection without sending any response.
  EXPECT_EQ(slow.read_until_closed(std::chrono::seconds(40)), "");
  // Closed after the ten seconds (the check runs once a second), well before the idle minute.
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::seconds(9));
  EXPECT_LT(waited, std::chrono::seconds(30));
  // The server still answers normal requests after dropping the slow one.
  EXPECT_EQ(http("POST", server.url("/ofrep/v1/evaluate/flags/mfa"), context_body(kAllowed)).status, 200);
  EXPECT_EQ(server.stop().status, 0);
}

TEST_F(Serve, ConnectionsBeyondTheLimitAreTold503) {
  // The test holds more than a thousand sockets itself.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The test's own 1024 held sockets plus the probes need descriptors, so it skips when the hard
  // limit is below 1200 and otherwise raises the soft limit to the hard one.
  if (limit.rlim_max < 1200) GTEST_SKIP() << "descriptor limit too low for this test";
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  build_state();
  ServeRun server(serve_args(), dir_.path());
  ASSERT_TRUE(server.started()) << server.err_so_far();
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 1024; ++i) {
    held.push_back(std::make_unique<RawConnection>(server.url("")));
    ASSERT_TRUE(held.back()->connected()) << i;
  }
  // Every held connection is open on the server before the next one comes.
  EXPECT_TRUE(eventually([&] {
    RawConnection probe(server.url(""));
    probe.send_text("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    // Each probe is one connection beyond the held ones; a full 503 reply before the close shows
    // the server has reached its limit.
    return probe.read_until_closed(std::chrono::seconds(10)).starts_with("HTTP/1.1 503");
  }));
  held.pop_back();
  // Freeing two slots leaves room for the health request, which is retried until the server has
  // noticed the closes.
  held.pop_back();
  EXPECT_TRUE(eventually([&] { return http("GET", server.url("/healthz")).status == 200; }));
  // Closes all the remaining held sockets before stopping the server.
  held.clear();
  EXPECT_EQ(server.stop().status, 0);
}

TEST_F(Serve, ServesHttpsWithTheGivenCertificate) {
  build_state();
  const RunResult made = run_program_for_test(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-keyout", dir_.file("key.pem"), "-out", dir_.file("cert.pem"), "-days", "2", "-subj", "/CN=127.0.0.1",
       "-addext", "subjectAltName=IP:127.0.0.1"},
      dir_.path());
  ASSERT_EQ(made.status, 0) << made.err;
  ServeRun server({"--now", kNow, "serve", "--tls-cert", dir_.file("cert.pem"), "--tls-key", dir_.file("key.pem")},
                  dir_.path());
  ASSERT_TRUE(server.started()) << server.err_so_far();
  // With a certificate and key the announced scheme is https.
  EXPECT_TRUE(server.announced().starts_with("listening on https://127.0.0.1:")) << server.announced();
  EXPECT_EQ(https_status(server.url("/healthz"), dir_.file("cert.pem")), 200);
  // Plain HTTP on the TLS port gets no answer.
  std::string plain = server.url("/healthz");
  // Replaces the five characters "https" with "http", keeping the same host and port.
  plain.replace(0, 5, "http");
  // Status 0: the TLS port gives no HTTP reply that curl can read.
  EXPECT_EQ(http("GET", plain).status, 0);
  EXPECT_EQ(server.stop().status, 0);
}

}  // namespace
}  // namespace zz_e2e
