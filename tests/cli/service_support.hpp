#pragma once
// What the stand-in policy service publishes, signed through the libraries.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli_harness.hpp"
#include "consent_test_support.hpp"
#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "crypto/keys.hpp"
#include "crypto/signed_envelope.hpp"
#include "test_support/json_text.hpp"
#include "policy/ruleset.hpp"
#include "policy_bundle/verify_bundle.hpp"

namespace zz_e2e {

// Writes the service's trust-key list to `keys_path` and, to `ruleset_path`,
// its ruleset response: `ruleset` as version `version` of "consent-pack" for
// kTenant, in a bundle signed by a new key that the list trusts.
inline void write_service_documents(const std::string& keys_path, const std::string& ruleset_path,
                                    const zz::policy::PolicyRuleset& ruleset, std::uint64_t version) {
  using zz::contracts::Timestamp;
  const std::string signer_id = "6f1d3c2a-4b5e-4f60-8a7b-9c0d1e2f3a4b";
  const auto signer = zz::crypto::SigningKey::generate();
  const zz::policy_bundle::PolicyBundleBody body{
      .bundle_id = zz::contracts::Uuid::new_v4(),
      .tenant_id = *zz::contracts::TenantId::from_str(kTenant),
      .workspace_id = std::nullopt,
      .pack_name = "consent-pack",
      .ruleset = ruleset,
      .rule_meta = {},
      .controls = {},
      .tests = {},
      .created_at = *Timestamp::from_str("2029-12-31T00:00:00Z"),
      .publisher = "tests",
      .previous_version = std::nullopt,
  };
  auto bundle = zz::crypto::sign(body, signer, *zz::contracts::KeyId::from_str(signer_id),
                                     *Timestamp::from_str("2029-12-31T00:00:00Z"), zz::policy_bundle::policy_bundle_aad());
  ASSERT_TRUE(bundle.has_value());
  const std::string bundle_text = zz_test::write_sorted_text(*bundle);
  write_file(keys_path, R"({"data":[{"key_id":")" + signer_id + R"(","verifying_key_hex":")" +
                            signer.verifying_key().to_hex() + R"(","status":"active"}]})");
  write_file(ruleset_path, R"({"data":{"pack_name":"consent-pack","version":)" + std::to_string(version) +
                               R"(,"bundle":)" + bundle_text + "}}");
}

}  // namespace zz_e2e
