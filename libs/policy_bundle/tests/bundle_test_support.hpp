/*
 * Shared fixtures for the bundle tests: key ids parsed from text, signing keys derived from a
 * one-byte fill, ruleset and body documents as compact JSON text, and a helper that signs any body
 * text into a SignedPolicyBundle. The helpers report a fixture that fails to parse or sign through
 * a non-fatal expectation that names the offending text. The fixed documents are meant to be
 * spliced into larger texts, so they carry no whitespace and keep the written member order.
 */
#pragma once
// Fixed documents, keys and instants shared by the bundle tests.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "test_support/json_text.hpp"
#include "crypto/keys.hpp"
#include "crypto/signed_envelope.hpp"
#include "policy_bundle/verify_bundle.hpp"

namespace zz::policy_bundle::test_support {

namespace json = zz::contracts::json;
using zz_test::at;
using zz_test::compact_in_order;
using zz_test::read_text;
using zz_test::write_text;

inline zz::contracts::KeyId key_id_of(std::string_view text) {
  auto parsed = zz::contracts::KeyId::from_str(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return *parsed;
}

// A 32-byte seed with every byte set to fill; equal fills give equal keys, so a test can rebuild a
// key and compare its verifying key with what a store holds.
inline zz::crypto::SigningKey key_from(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return zz::crypto::SigningKey::from_bytes(seed);
}

// kRuleset passes validation. kWarnRuleset differs only in the rule's effect, which validation
// refuses. kOtherProductRuleset names another product and has no rules, and verify_bundle still
// accepts it.
inline constexpr std::string_view kRuleset =
    R"({"ruleset_id":"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36","product_id":"vellari","version":4,"rules":[)"
    R"({"rule_id":"r1","action":"vellari:consent.grant","effect":"allow"}]})";
inline constexpr std::string_view kWarnRuleset =
    R"({"ruleset_id":"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36","product_id":"vellari","version":4,"rules":[)"
    R"({"rule_id":"r1","action":"vellari:consent.grant","effect":"warn"}]})";
inline constexpr std::string_view kOtherProductRuleset =
    R"({"ruleset_id":"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36","product_id":"other","version":4,"rules":[]})";

// A bundle body with the given ruleset and only the required members.
inline std::string minimal_body(std::string_view ruleset = kRuleset) {
  return R"({"bundle_id":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee","tenant_id":"11111111-2222-4333-8444-555555555555",)"
         R"("pack_name":"baseline","ruleset":)" +
         std::string(ruleset) +
         R"(,"controls":[{"control_code":"AC-1","category":"access","title":"Access control"}],)"
         R"("created_at":"2030-01-01T00:00:00Z","publisher":"policy-team"})";
}

// Signs a body document as given under `key_id`, so tests can hold bundles a
// service would publish, faulty ones included.
inline SignedPolicyBundle sign_body(const std::string& body_json, const zz::crypto::SigningKey& key,
                                    const zz::contracts::KeyId& key_id,
                                    std::vector<std::string> aad = policy_bundle_aad()) {
  // The body is parsed only as JSON and signed as written, extra members included, so a test can
  // hold a bundle whose ruleset validation would refuse; the typed read happens afterwards in
  // from_raw.
  auto doc = json::parse(body_json);
  EXPECT_TRUE(doc.has_value()) << body_json;
  // The signing instant is fixed one day before the now used by verify_bundle_test; aad defaults
  // to the bundle pair, and tests pass another pair to produce a context mismatch.
  auto raw = zz::crypto::sign_raw(json::OwnedJson(std::move(*doc)), key, key_id, at("2030-01-01T00:00:00Z"),
                                      std::move(aad));
  EXPECT_TRUE(raw.has_value());
  auto typed = SignedPolicyBundle::from_raw(std::move(*raw));
  EXPECT_TRUE(typed.has_value()) << (typed ? "" : typed.error().message);
  return std::move(*typed);
}

}  // namespace zz::policy_bundle::test_support
