#include "net/policy_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "contracts/json.hpp"
#include "crypto/keys.hpp"
#include "test_support/files.hpp"
#include "test_support/service_process.hpp"
#include "test_support/temp_dir.hpp"

using zz::net::PolicyServiceSettings;
using zz::net::TransferLimits;
using zz::net::fetch_policy;
using zz::net::ruleset_url;
using zz::net::shown_service_url;

namespace {

using zz::crypto::KeyStatus;
using zz::net::fetch_policy;
using zz::net::PolicyServiceSettings;
using zz::net::TransferLimits;
using zz_test::TempDir;
using zz_test::read_file;
using zz_test::write_file;
using zz_test::StubProcess;

namespace json = zz::contracts::json;

const std::string token = "tok-3f9a1c-secret";
const std::string key_id_a = "6f1d3c2a-4b5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string key_id_b = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";

std::string new_key_hex() { return zz::crypto::SigningKey::generate().verifying_key().to_hex(); }

std::string entry(const std::string& key_id, const std::string& hex, const std::string& status) {
  return R"({"key_id":")" + key_id + R"(","verifying_key_hex":")" + hex + R"(","status":")" + status + R"("})";
}

const std::string bundle_json = R"({"format_version":1,"key_id":")" + key_id_a + R"(","payload":{"pack_name":"base"}})";
const std::string ruleset_body =
    R"({"data":{"pack_name":"base","version":7,"bundle":)" + bundle_json + R"(,"extra":true}})";

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The request targets a stub logged, in order.
std::vector<std::string> logged_targets(const std::string& log) {
  std::vector<std::string> targets;
  std::size_t at = 0;
  while ((at = log.find("GET ", at)) != std::string::npos) {
    const std::size_t end = log.find(' ', at + 4);
    targets.push_back(log.substr(at + 4, end - at - 4));
    at = end;
  }
  return targets;
}

// Each test gets its own directory of fixtures and a stub started on demand.
class PolicyServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Requests to the loopback stub must not be sent through a proxy.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(name);
    }
    key_a = new_key_hex();
    key_b = new_key_hex();
    fixture("keys.json", R"({"data":[)" + entry(key_id_a, key_a, "active") + "," +
                             entry(key_id_b, key_b, "revoked") + "]}");
    fixture("ruleset.json", ruleset_body);
  }

  std::string fixture(const std::string& name, const std::string& content) {
    write_file(dir.file(name), content);
    return dir.file(name);
  }

  // A stub with a log, the token and the given routes.
  std::unique_ptr<StubProcess> start(std::vector<std::string> routes, const std::string& log = "log.txt") {
    std::vector<std::string> args = {"--token", token, "--log", dir.file(log)};
    args.insert(args.end(), routes.begin(), routes.end());
    return std::make_unique<StubProcess>(ZZ_POLICY_SERVICE_STUB, args);
  }

  std::vector<std::string> standard_routes(const std::string& scope_target = "/v1/scopes/prod/ruleset") {
    return {"--serve", "/v1/trust-keys=" + dir.file("keys.json"), "--serve",
            scope_target + "=" + dir.file("ruleset.json")};
  }

  std::string log(const std::string& name = "log.txt") {
    return std::filesystem::exists(dir.file(name)) ? read_file(dir.file(name)) : "";
  }

  // Fetches and expects a failure whose message is `expected` (or starts
  // with it when `prefix_only`), without the token in it.
  void expect_failure(const PolicyServiceSettings& settings, const std::string& expected, bool prefix_only = false,
                      const TransferLimits& limits = {}) {
    auto fetched = fetch_policy(settings, limits);
    ASSERT_FALSE(fetched.has_value());
    const std::string& text = fetched.error().text();
    if (prefix_only) {
      EXPECT_TRUE(text.starts_with(expected)) << text;
    } else {
      EXPECT_EQ(text, expected);
    }
    EXPECT_EQ(text.find(token), std::string::npos) << text;
  }

  TempDir dir;
  std::string key_a;
  std::string key_b;
};

TEST_F(PolicyServiceTest, FetchesTrustKeysThenTheScopesRuleset) {
  fixture("keys.json", R"({"data":[)" + entry(key_id_a, " " + key_a + " ", "active") + "," +
                           entry(key_id_b, lower(key_b), "revoked") + "," + entry(key_id_a, key_b, "deprecated") +
                           R"(],"meta":{}})");
  auto stub = start(standard_routes());
  for (const std::string suffix : {"", "/", "///"}) {
    SCOPED_TRACE(suffix);
    auto fetched = fetch_policy({.service_url = stub->base_url() + suffix, .scope = "prod", .token = token});
    ASSERT_TRUE(fetched.has_value()) << fetched.error().text();

    // Every entry in order, duplicates and all statuses kept.
    ASSERT_EQ(fetched->trust_keys.size(), 3u);
    EXPECT_EQ(fetched->trust_keys[0].key_id.to_string(), key_id_a);
    EXPECT_EQ(fetched->trust_keys[0].verifying_key.to_hex(), key_a);
    EXPECT_EQ(fetched->trust_keys[0].status, KeyStatus::Active);
    EXPECT_EQ(fetched->trust_keys[1].key_id.to_string(), key_id_b);
    EXPECT_EQ(fetched->trust_keys[1].status, KeyStatus::Revoked);
    EXPECT_EQ(fetched->trust_keys[2].key_id.to_string(), key_id_a);
    EXPECT_EQ(fetched->trust_keys[2].verifying_key.to_hex(), key_b);
    EXPECT_EQ(fetched->trust_keys[2].status, KeyStatus::Deprecated);

    EXPECT_EQ(fetched->ruleset.pack_name, "base");
    EXPECT_EQ(fetched->ruleset.version, 7u);
    auto expected_bundle = json::parse(bundle_json);
    ASSERT_TRUE(expected_bundle.has_value());
    EXPECT_EQ(fetched->ruleset.bundle, json::OwnedJson(*expected_bundle));
  }
  const std::string requests = log();
  EXPECT_EQ(logged_targets(requests),
            (std::vector<std::string>{"/v1/trust-keys", "/v1/scopes/prod/ruleset", "/v1/trust-keys",
                                      "/v1/scopes/prod/ruleset", "/v1/trust-keys", "/v1/scopes/prod/ruleset"}));
  std::size_t bearer_headers = 0;
  for (std::size_t at = 0; (at = requests.find("Authorization: Bearer " + token + "\r\n", at)) != std::string::npos;
       ++at) {
    ++bearer_headers;
  }
  EXPECT_EQ(bearer_headers, 6u);
}

TEST_F(PolicyServiceTest, FailedTrustKeysRequestStopsBeforeTheRuleset) {
  auto stub = start(standard_routes());
  const std::string url = stub->base_url() + "/v1/trust-keys";
  expect_failure({.service_url = stub->base_url() + "/", .scope = "prod", .token = "wrong"},
                 "GET " + url + ": The requested URL returned error: 401");
  EXPECT_EQ(logged_targets(log()), std::vector<std::string>{"/v1/trust-keys"});
}

TEST_F(PolicyServiceTest, ServiceFailuresGiveTheirMessages) {
  struct Row {
    std::string name;
    std::string keys_route;     // how /v1/trust-keys answers
    std::string ruleset_route;  // how the ruleset answers
    std::string error;          // with {base} for the service's address
  };
  const std::string keys = dir.file("keys.json");
  const std::string ruleset = dir.file("ruleset.json");
  const std::string target = "/v1/scopes/prod/ruleset";
  auto serve = [&](const std::string& name, const std::string& content) {
    return "--serve=" + fixture(name, content);
  };
  const std::vector<Row> rows = {
      {"keys 500", "--status=500", "--serve=" + ruleset,
       "GET {base}/v1/trust-keys: The requested URL returned error: 500"},
      {"keys not json", serve("k1", "not json"), "--serve=" + ruleset,
       "parsing Zorvane trust-keys response: invalid value at line 1 column 2"},
      {"keys without data", serve("k2", "{}"), "--serve=" + ruleset,
       "parsing Zorvane trust-keys response: missing field `data`"},
      {"entry without status", serve("k3", R"({"data":[{"key_id":")" + key_id_a + R"(","verifying_key_hex":"00"}]})"),
       "--serve=" + ruleset, "parsing Zorvane trust-keys response: missing field `status`"},
      {"unknown status", serve("k4", R"({"data":[)" + entry(key_id_a, key_a, "retired") + "]}"),
       "--serve=" + ruleset,
       "parsing Zorvane trust-keys response: unknown variant `retired`, expected one of `active`, `rotating`, "
       "`deprecated`, `revoked`, `compromised`, `destroyed`"},
      {"63-digit key", serve("k5", R"({"data":[)" + entry(key_id_a, key_a, "active") + "," +
                                       entry(key_id_b, key_b.substr(1), "active") + "]}"),
       "--serve=" + ruleset, "expected a 64-character hex Ed25519 public key, got 63 characters"},
      {"key not a point", serve("k6", R"({"data":[)" + entry(key_id_a, "02" + std::string(62, '0'), "active") + "]}"),
       "--serve=" + ruleset,
       "validation failed: invalid ed25519 public key: signature error: Cannot decompress Edwards point"},
      {"ruleset 404", "--serve=" + keys, "--status=404",
       "GET {base}/v1/scopes/prod/ruleset: The requested URL returned error: 404"},
      {"ruleset without bundle", "--serve=" + keys, serve("r1", R"({"data":{"pack_name":"p","version":1}})"),
       "parsing Zorvane ruleset response: missing field `bundle`"},
      {"bundle not an object", "--serve=" + keys,
       serve("r2", R"({"data":{"pack_name":"p","version":1,"bundle":"x"}})"),
       "parsing Zorvane ruleset response: invalid type: string \"x\", expected struct SignedEnvelope"},
      {"negative version", "--serve=" + keys,
       serve("r3", R"({"data":{"pack_name":"p","version":-1,"bundle":{}}})"),
       "parsing Zorvane ruleset response: invalid value: integer `-1`, expected u64"},
      {"ruleset empty body", "--serve=" + keys, serve("r4", ""),
       "parsing Zorvane ruleset response: the document is empty at line 1 column 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto route = [](const std::string& option, const std::string& path) {
      const auto eq = option.find('=');
      return std::vector<std::string>{option.substr(0, eq), path + "=" + option.substr(eq + 1)};
    };
    std::vector<std::string> routes = route(row.keys_route, "/v1/trust-keys");
    const auto second = route(row.ruleset_route, target);
    routes.insert(routes.end(), second.begin(), second.end());
    auto stub = start(routes);
    std::string expected = row.error;
    if (const auto at = expected.find("{base}"); at != std::string::npos) expected.replace(at, 6, stub->base_url());
    expect_failure({.service_url = stub->base_url(), .scope = "prod", .token = token}, expected);
  }
}

TEST_F(PolicyServiceTest, ScopeIsOnePathSegment) {
  struct Row {
    std::string scope;
    std::string target;
  };
  const std::vector<Row> rows = {
      {"prod", "/v1/scopes/prod/ruleset"},
      {"team-a.eu_1~x", "/v1/scopes/team-a.eu_1~x/ruleset"},
      {"a/../../x", "/v1/scopes/a%2F..%2F..%2Fx/ruleset"},
      {"..", "/v1/scopes/%2E%2E/ruleset"},
      {".", "/v1/scopes/%2E/ruleset"},
      {"a b?c#d%", "/v1/scopes/a%20b%3Fc%23d%25/ruleset"},
      {"\u00e9", "/v1/scopes/%C3%A9/ruleset"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scope);
    EXPECT_EQ(zz::net::ruleset_url("http://h:1//", row.scope), "http://h:1" + row.target);
  }
  auto stub = start(standard_routes("/v1/scopes/a%2F..%2F..%2Fx/ruleset"));
  auto fetched = fetch_policy({.service_url = stub->base_url(), .scope = "a/../../x", .token = token});
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
  EXPECT_EQ(logged_targets(log()),
            (std::vector<std::string>{"/v1/trust-keys", "/v1/scopes/a%2F..%2F..%2Fx/ruleset"}));
}

TEST_F(PolicyServiceTest, FollowsRedirectsOnTheSameHostWithTheToken) {
  // Five redirects are followed; a sixth is refused.
  std::vector<std::string> routes = standard_routes();
  for (int i = 1; i <= 6; ++i) {
    routes.insert(routes.end(), {"--redirect", "/hop" + std::to_string(i) + "=/hop" + std::to_string(i + 1)});
  }
  routes.insert(routes.end(), {"--serve", "/hop7=" + dir.file("keys.json")});
  routes.insert(routes.end(), {"--redirect", "/v1/scopes/five/ruleset=/hop3"});
  routes.insert(routes.end(), {"--redirect", "/v1/scopes/six/ruleset=/hop2"});
  // hop3..hop7 is four redirects plus the first: five in all; from hop2, six.
  auto stub = start(routes);

  auto five = fetch_policy({.service_url = stub->base_url(), .scope = "five", .token = token});
  ASSERT_FALSE(five.has_value()) << "the redirected body is a trust-keys document, not a ruleset";
  EXPECT_TRUE(five.error().text().starts_with("parsing Zorvane ruleset response: ")) << five.error().text();
  // Every hop reached the service with the token.
  const std::string requests = log();
  const auto targets = logged_targets(requests);
  EXPECT_EQ(targets.back(), "/hop7");
  std::size_t bearer_headers = 0;
  for (std::size_t at = 0; (at = requests.find("Authorization: Bearer " + token, at)) != std::string::npos; ++at) {
    ++bearer_headers;
  }
  EXPECT_EQ(bearer_headers, targets.size());

  expect_failure({.service_url = stub->base_url(), .scope = "six", .token = token},
                 "GET " + stub->base_url() + "/v1/scopes/six/ruleset: Maximum (5) redirects followed");
}

TEST_F(PolicyServiceTest, TokenIsNeverSentToAnotherHostOrPort) {
  auto elsewhere = start({"--serve", "/v1/trust-keys=" + dir.file("keys.json")}, "elsewhere.txt");
  auto other_port = start({"--redirect", "/v1/trust-keys=" + elsewhere->base_url() + "/v1/trust-keys"});
  expect_failure({.service_url = other_port->base_url(), .scope = "prod", .token = token},
                 "GET " + other_port->base_url() + "/v1/trust-keys: The requested URL returned error: 401");

  auto other_name = start({"--redirect", "/v1/trust-keys=http://localhost:" + std::to_string(elsewhere->port()) +
                                             "/v1/trust-keys"},
                          "other-name.txt");
  expect_failure({.service_url = other_name->base_url(), .scope = "prod", .token = token},
                 "GET " + other_name->base_url() + "/v1/trust-keys: The requested URL returned error: 401");

  const std::string received = log("elsewhere.txt");
  EXPECT_EQ(logged_targets(received), (std::vector<std::string>{"/v1/trust-keys", "/v1/trust-keys"}));
  EXPECT_EQ(lower(received).find("authorization"), std::string::npos) << received;
  EXPECT_EQ(received.find(token), std::string::npos) << received;
}

TEST_F(PolicyServiceTest, RedirectsLeaveOnlyForHttpAndHttps) {
  for (const std::string location : {"file:///etc/passwd", "ftp://127.0.0.1/keys", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(location);
    auto stub = start({"--redirect", "/v1/trust-keys=" + location});
    expect_failure({.service_url = stub->base_url(), .scope = "prod", .token = token},
                   "GET " + stub->base_url() + "/v1/trust-keys: ", true);
  }
  expect_failure({.service_url = "file:///etc", .scope = "prod", .token = token}, "GET file:///etc/v1/trust-keys: ",
                 true);
}

TEST_F(PolicyServiceTest, BodiesAreCappedAtTenMebibytes) {
  const std::size_t cap = 10 * 1024 * 1024;
  const std::string keys = read_file(dir.file("keys.json"));
  // Trailing white space keeps the documents valid at any length.
  fixture("keys-at-cap.json", keys + std::string(cap - keys.size(), ' '));
  fixture("keys-over-cap.json", keys + std::string(cap + 1 - keys.size(), ' '));
  fixture("ruleset-over-cap.json", ruleset_body + std::string(cap + 1 - ruleset_body.size(), ' '));
  const std::string too_large = "response body is larger than 10485760 bytes";
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with length");
    std::vector<std::string> extra;
    if (chunked) extra.push_back("--chunked");
    auto with = [&](std::vector<std::string> routes) {
      routes.insert(routes.end(), extra.begin(), extra.end());
      return routes;
    };
    {
      auto stub = start(with({"--serve", "/v1/trust-keys=" + dir.file("keys-at-cap.json"), "--serve",
                              "/v1/scopes/prod/ruleset=" + dir.file("ruleset.json")}));
      auto fetched = fetch_policy({.service_url = stub->base_url(), .scope = "prod", .token = token});
      ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
      EXPECT_EQ(fetched->trust_keys.size(), 2u);
    }
    {
      auto stub = start(with({"--serve", "/v1/trust-keys=" + dir.file("keys-over-cap.json")}));
      expect_failure({.service_url = stub->base_url(), .scope = "prod", .token = token},
                     "reading trust-keys response body: " + too_large);
    }
    {
      auto stub = start(with({"--serve", "/v1/trust-keys=" + dir.file("keys.json"), "--serve",
                              "/v1/scopes/prod/ruleset=" + dir.file("ruleset-over-cap.json")}));
      expect_failure({.service_url = stub->base_url(), .scope = "prod", .token = token},
                     "reading ruleset response body: " + too_large);
    }
  }
}

TEST_F(PolicyServiceTest, StalledTransfersAreAbortedAndSlowOnesComplete) {
  // The stall limit is shortened from 30 seconds so the test stays quick.
  TransferLimits limits;
  limits.stall_timeout = std::chrono::seconds(2);
  const PolicyServiceSettings settings{.service_url = "", .scope = "prod", .token = token};

  auto silent = start({"--stall-headers", "/v1/trust-keys"});
  auto at = settings;
  at.service_url = silent->base_url();
  expect_failure(at, "GET " + silent->base_url() + "/v1/trust-keys: Operation too slow. ", true, limits);

  auto stalled_body = start({"--serve", "/v1/trust-keys=" + dir.file("keys.json"), "--stall-body",
                             "/v1/scopes/prod/ruleset=" + dir.file("ruleset.json")});
  at.service_url = stalled_body->base_url();
  expect_failure(at, "reading ruleset response body: Operation too slow. ", true, limits);

  // Ten pieces 400 ms apart: longer than the limit in all, never idle for it.
  auto slow = start({"--serve", "/v1/trust-keys=" + dir.file("keys.json"), "--trickle",
                     "/v1/scopes/prod/ruleset=" + dir.file("ruleset.json")});
  at.service_url = slow->base_url();
  auto fetched = fetch_policy(at, limits);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
  EXPECT_EQ(fetched->ruleset.version, 7u);
}

// Servers that try to hold the client or fill its memory: each is cut off
// with its own message, within the limits.
TEST_F(PolicyServiceTest, HostileServersAreCutOff) {
  TransferLimits limits;
  limits.stall_timeout = std::chrono::seconds(5);
  limits.overall_timeout = std::chrono::milliseconds(1500);
  struct Row {
    std::string name;
    std::vector<std::string> keys_route;
    std::string error;  // with {base} for the service's address
  };
  const std::vector<Row> rows = {
      {"a body dripping one byte at a time", {"--drip", "/v1/trust-keys"},
       "reading trust-keys response body: Operation timed out after "},
      {"chunked trailers without end", {"--endless-trailers", "/v1/trust-keys"},
       "GET {base}/v1/trust-keys: response headers are larger than 65536 bytes"},
      {"one header of ten megabytes", {"--huge-header", "/v1/trust-keys"},
       "GET {base}/v1/trust-keys: response headers are larger than 65536 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto stub = start(row.keys_route);
    std::string expected = row.error;
    if (const auto at = expected.find("{base}"); at != std::string::npos) expected.replace(at, 6, stub->base_url());
    const auto started = std::chrono::steady_clock::now();
    expect_failure({.service_url = stub->base_url(), .scope = "prod", .token = token}, expected, true, limits);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

TEST_F(PolicyServiceTest, RefusesBadTokensAndBaseAddressesBeforeAnyRequest) {
  auto stub = start(standard_routes());
  struct Row {
    std::string name;
    std::string url_suffix;
    std::string token;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"header injection", "", "abc\r\nX-Injected: yes", "policy service token: not a valid bearer token"},
      {"space", "", "abc def", "policy service token: not a valid bearer token"},
      {"empty", "", "", "policy service token: not a valid bearer token"},
      {"only padding", "", "==", "policy service token: not a valid bearer token"},
      {"padding inside", "", "ab=c", "policy service token: not a valid bearer token"},
      {"query", "/?x=1", token, "policy service URL {base}/?x=1: a base URL takes no query or fragment"},
      {"fragment", "#top", token, "policy service URL {base}#top: a base URL takes no query or fragment"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string expected = row.error;
    if (const auto at = expected.find("{base}"); at != std::string::npos) expected.replace(at, 6, stub->base_url());
    expect_failure({.service_url = stub->base_url() + row.url_suffix, .scope = "prod", .token = row.token}, expected);
  }
  EXPECT_EQ(log(), "");
}

TEST_F(PolicyServiceTest, MessagesHideAPasswordAndCutLongServerTexts) {
  EXPECT_EQ(zz::net::shown_service_url("http://user:PASSWORD@127.0.0.1:9/base"), "http://user:***@127.0.0.1:9/base");
  EXPECT_EQ(zz::net::shown_service_url("http://user@127.0.0.1:9"), "http://user@127.0.0.1:9");
  EXPECT_EQ(zz::net::shown_service_url("http://127.0.0.1:9//"), "http://127.0.0.1:9//");

  auto stub = start({"--status", "/v1/trust-keys=401"});
  const std::string with_password = "http://user:PASSWORD@127.0.0.1:" + std::to_string(stub->port());
  expect_failure({.service_url = with_password, .scope = "prod", .token = token},
                 "GET http://user:***@127.0.0.1:" + std::to_string(stub->port()) +
                     "/v1/trust-keys: The requested URL returned error: 401");

  // A status value of five megabytes comes back in the reader's message.
  fixture("keys.json", R"({"data":[)" + entry(key_id_a, key_a, std::string(5 * 1024 * 1024, 's')) + "]}");
  auto long_status = start(standard_routes(), "long.txt");
  auto fetched = fetch_policy({.service_url = long_status->base_url(), .scope = "prod", .token = token});
  ASSERT_FALSE(fetched.has_value());
  const std::string prefix = "parsing Zorvane trust-keys response: unknown variant `sss";
  EXPECT_TRUE(fetched.error().text().starts_with(prefix)) << fetched.error().text().substr(0, 200);
  EXPECT_TRUE(fetched.error().text().ends_with("s\u2026"));
  EXPECT_EQ(fetched.error().text().size(),
            std::string("parsing Zorvane trust-keys response: ").size() + 512 + std::string("\u2026").size());
}

// The proxy variables are honoured, and a proxy for a plain http service
// receives the whole request, token included (as the manual says).
TEST_F(PolicyServiceTest, AProxyForPlainHttpReceivesTheWholeRequest) {
  auto proxy = start({}, "proxy.txt");
  ::setenv("http_proxy", proxy->base_url().c_str(), 1);
  auto fetched = fetch_policy({.service_url = "http://service.invalid:7400", .scope = "prod", .token = token});
  ::unsetenv("http_proxy");
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().text(),
            "GET http://service.invalid:7400/v1/trust-keys: The requested URL returned error: 404");
  const std::string received = log("proxy.txt");
  EXPECT_TRUE(received.starts_with("GET http://service.invalid:7400/v1/trust-keys HTTP/1.1\r\n")) << received;
  EXPECT_NE(received.find("Authorization: Bearer " + token + "\r\n"), std::string::npos) << received;
}

// Runs `openssl s_server` with a freshly made self-signed certificate for
// 127.0.0.1 and stops it again.
class SelfSignedTlsServer {
 public:
  explicit SelfSignedTlsServer(const TempDir& dir) : port_(free_port()), server_(start(dir, port_)) {}

  [[nodiscard]] std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  static std::unique_ptr<zz_test::ServiceProcess> start(const TempDir& dir, int port) {
    const std::string cert = dir.file("cert.pem");
    const std::string key = dir.file("key.pem");
    const std::string make_cert =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(make_cert.c_str()) != 0) throw std::runtime_error("openssl req failed");
    return std::make_unique<zz_test::ServiceProcess>(
        std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert,
                                 "-key", key, "-www"},
        [](const std::string& printed) { return printed.find("ACCEPT") != std::string::npos; });
  }

  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
  }

  int port_;
  std::unique_ptr<zz_test::ServiceProcess> server_;
};

TEST_F(PolicyServiceTest, HttpsServiceWithUntrustedCertificateIsRefused) {
  SelfSignedTlsServer server(dir);
  expect_failure({.service_url = server.base_url(), .scope = "prod", .token = token},
                 "GET " + server.base_url() + "/v1/trust-keys: SSL certificate problem: self-signed certificate");
}

TEST_F(PolicyServiceTest, UnreachableServiceFailsTheRequest) {
  int port = 0;
  {
    auto stub = start({});
    port = stub->port();
  }  // stopped: nothing listens there any more
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  expect_failure({.service_url = base, .scope = "prod", .token = token}, "GET " + base + "/v1/trust-keys: ", true);
}

}  // namespace
