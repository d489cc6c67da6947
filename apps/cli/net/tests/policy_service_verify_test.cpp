// Local verification of the bundle fetched from the stand-in policy service.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "contracts/json.hpp"
#include "crypto/keys.hpp"
#include "crypto/signed_envelope.hpp"
#include "labs/consent_policy.hpp"
#include "policy_bundle/verify_bundle.hpp"
#include "net/policy_service.hpp"
#include "test_support/files.hpp"
#include "test_support/json_text.hpp"
#include "test_support/service_process.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace json = zz::contracts::json;
using zz::contracts::Timestamp;
using zz_test::TempDir;
using zz_test::write_file;

// The bearer token, passed both to the stub service and to the fetch, so every request in the test
// carries the token the stub was started with.
const std::string token = "tok-verify-77";
const std::string signer_id = "6f1d3c2a-4b5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string other_id = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";

using zz_test::at;

// Builds one trust-key JSON entry; `key_id` and `key` are independent, so a case can list a
// signer's id with another key's verifying key.
std::string entry(const std::string& key_id, const zz::crypto::SigningKey& key, const std::string& status) {
  return R"({"key_id":")" + key_id + R"(","verifying_key_hex":")" + key.verifying_key().to_hex() +
         R"(","status":")" + status + R"("})";
}

// The ruleset response for a bundle carrying the default consent ruleset,
// signed by `key` under `key_id` for `aad`.
std::string ruleset_response(const zz::crypto::SigningKey& key, const std::string& key_id,
                             std::vector<std::string> aad) {
  // The bundle carries the default consent ruleset, so a verified bundle's ruleset id must be that
  // ruleset's fixed id, which the success case asserts.
  auto ruleset = zz::labs::default_consent_ruleset();
  zz::policy_bundle::PolicyBundleBody body{
      .bundle_id = zz::contracts::Uuid::new_v4(),
      .tenant_id = zz::contracts::TenantId::generate(),
      .workspace_id = std::nullopt,
      .pack_name = "consent-pack",
      .ruleset = *ruleset,
      .rule_meta = {},
      .controls = {},
      .tests = {},
      .created_at = at("2030-01-01T00:00:00Z"),
      .publisher = "tests",
      .previous_version = std::nullopt,
  };
  // Signs at 2030-01-01T00:00Z; the fetch verifies at 00:10Z, ten minutes later. `aad` is the
  // associated data bound into the envelope, which verification compares with the context it
  // expects.
  auto signed_bundle = zz::crypto::sign(body, key, *zz::contracts::KeyId::from_str(key_id),
                                            at("2030-01-01T00:00:00Z"), std::move(aad));
  json::Document document;
  const json::Value bundle = json::write(*signed_bundle, document.GetAllocator());
  // Wraps the sorted, compact envelope in the service's `data` object; pack name and version are
  // not asserted anywhere.
  return R"({"data":{"pack_name":"consent-pack","version":3,"bundle":)" + json::write_compact_sorted(bundle) + "}}";
}

TEST(PolicyServiceVerify, VerifiesTheBundleAgainstTheFetchedKeys) {
  // Clears proxy variables so a proxy set in the environment cannot route the requests meant for
  // the local stub.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
  const auto signer = zz::crypto::SigningKey::generate();
  const auto other = zz::crypto::SigningKey::generate();
  // The associated data the fetch expects; every case signs with it except the one that signs
  // under a ruleset context and must fail.
  const std::vector<std::string> bundle_aad = zz::net::policy_bundle_associated_data();
  struct Case {
    std::string name;
    std::string keys;     // the trust-keys response
    std::string ruleset;  // the ruleset response
    // An empty error means the case must verify; `count` is checked only then.
    std::string error;    // empty: verifies
    std::size_t count = 0;
  };
  // The first case lists `signer_id` twice: first revoked with the wrong key, then deprecated with
  // the right key. Verification succeeds, so the later entry wins and a deprecated key still
  // verifies. `other_id` makes two distinct ids, hence a count of 2. The "key id of another key"
  // case fails at the signature rather than at trust, because the id is trusted but the key does
  // not match.
  const std::vector<Case> cases = {
      {"signer listed twice counts once, the later entry used",
       R"({"data":[)" + entry(signer_id, other, "revoked") + "," + entry(other_id, other, "active") + "," +
           entry(signer_id, signer, "deprecated") + "]}",
       ruleset_response(signer, signer_id, bundle_aad), "", 2},
      {"revoked signer", R"({"data":[)" + entry(signer_id, signer, "revoked") + "]}",
       ruleset_response(signer, signer_id, bundle_aad),
       "Zorvane bundle failed local verification: bundle is signed by an untrusted key, or a key whose status no "
       "longer verifies"},
      {"unlisted signer", R"({"data":[)" + entry(other_id, other, "active") + "]}",
       ruleset_response(signer, signer_id, bundle_aad),
       "Zorvane bundle failed local verification: bundle is signed by an untrusted key, or a key whose status no "
       "longer verifies"},
      {"key id of another key", R"({"data":[)" + entry(signer_id, other, "active") + "]}",
       ruleset_response(signer, signer_id, bundle_aad),
       "Zorvane bundle failed local verification: envelope verification failed: signature verification failed"},
      {"signed ruleset associated data", R"({"data":[)" + entry(signer_id, signer, "active") + "]}",
       ruleset_response(signer, signer_id, {"product:vellari", "purpose:policy-ruleset"}),
       "Zorvane bundle failed local verification: envelope verification failed: validation failed: envelope "
       "associated data does not match the expected context"},
      {"bundle not an envelope", R"({"data":[)" + entry(signer_id, signer, "active") + "]}",
       R"({"data":{"pack_name":"p","version":1,"bundle":{"format_version":1}}})",
       "parsing Zorvane ruleset response: missing field `envelope_id`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh directory and stub process, so no served file or connection carries
    // over between cases.
    TempDir dir;
    write_file(dir.file("keys.json"), c.keys);
    write_file(dir.file("ruleset.json"), c.ruleset);
    // The stub serves each file at its path, and the fetch asks for scope "prod", matching the
    // ruleset route.
    zz_test::StubProcess stub(ZZ_POLICY_SERVICE_STUB,
                                     {"--token", token, "--serve", "/v1/trust-keys=" + dir.file("keys.json"),
                                      "--serve", "/v1/scopes/prod/ruleset=" + dir.file("ruleset.json")});
    auto verified = zz::net::fetch_verified_bundle(
        {.service_url = stub.base_url(), .scope = "prod", .token = token}, at("2030-01-01T00:10:00Z"));
    if (c.error.empty()) {
      // ASSERT stops this case before dereferencing an empty result, and prints the error text if
      // verification failed.
      ASSERT_TRUE(verified.has_value()) << verified.error().text();
      EXPECT_EQ(verified->trust_key_count, c.count);
      EXPECT_EQ(verified->bundle.key_id().to_string(), signer_id);
      EXPECT_EQ(verified->bundle.ruleset().ruleset_id.to_string(), "6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36");
    } else {
      ASSERT_FALSE(verified.has_value());
      // Errors are compared as exact text, so any change in wording from the fetch or verifier
      // fails the case.
      EXPECT_EQ(verified.error().text(), c.error);
    }
  }
}

}  // namespace
