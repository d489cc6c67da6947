/*
 * Tests verify_bundle and the trust store against bundles signed in the test with fixed keys. They
 * cover which key statuses accept a bundle, which check refuses first when several would, expiry
 * as an envelope failure, another product's ruleset passing, and signatures covering the payload
 * as received rather than as rewritten. The VerifyBundleTest fixture holds the service key, a
 * second key used to sign under the service id, and a helper that builds a fresh store for each
 * status.
 */
#include "policy_bundle/verify_bundle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundle_test_support.hpp"

using zz::crypto::KeyStatus;
using zz::crypto::SigningKey;
using zz::policy_bundle::BundleErrorKind;
using zz::policy_bundle::SignedPolicyBundle;
using zz::policy_bundle::TrustStore;
using namespace zz::policy_bundle::test_support;

namespace {

// The expected text of every UntrustedKey refusal, whatever the reason behind it.
constexpr std::string_view kUntrusted = "bundle is signed by an untrusted key, or a key whose status no longer verifies";

class VerifyBundleTest : public ::testing::Test {
 protected:
  const SigningKey service_key = key_from(3);
  // other_key is never put in a store, so any envelope it signs under service_id fails at the
  // signature check once the status check passes; unknown_id is never stored either.
  const SigningKey other_key = key_from(5);
  const zz::contracts::KeyId service_id = key_id_of("0a0a0a0a-0000-4000-8000-000000000001");
  const zz::contracts::KeyId unknown_id = key_id_of("0a0a0a0a-0000-4000-8000-000000000002");
  // One day after the signing instant used by sign_body.
  const zz::contracts::Timestamp now = at("2030-01-02T00:00:00Z");

  // The store holds only service_id with the service key, so a case changes just the status.
  TrustStore trust_with(KeyStatus status) const {
    TrustStore trust;
    trust.trust_key(service_id, service_key.verifying_key(), status);
    return trust;
  }
};

// Pins both the associated data entries and their order; a bundle signed with a different second
// entry fails the envelope check.
TEST_F(VerifyBundleTest, BundleAssociatedDataIsTheBundlePairInOrder) {
  EXPECT_EQ(zz::policy_bundle::policy_bundle_aad(),
            (std::vector<std::string>{"product:vellari", "purpose:policy-bundle"}));
}

// The third trust_key call reuses first with another key and a revoked status: the size stays 2,
// find returns the newer key and status, and an id never added gives null.
TEST(BundleTrustStore, ALaterEntryForTheSameKeyIdReplacesTheEarlier) {
  const auto first = key_id_of("0a0a0a0a-0000-4000-8000-000000000001");
  const auto second = key_id_of("0a0a0a0a-0000-4000-8000-000000000002");
  TrustStore trust;
  EXPECT_TRUE(trust.empty());
  trust.trust_key(first, key_from(1).verifying_key(), KeyStatus::Active);
  trust.trust_key(second, key_from(2).verifying_key(), KeyStatus::Active);
  trust.trust_key(first, key_from(3).verifying_key(), KeyStatus::Revoked);
  EXPECT_EQ(trust.size(), 2U);
  ASSERT_NE(trust.find(first), nullptr);
  EXPECT_EQ(trust.find(first)->verifying_key, key_from(3).verifying_key());
  EXPECT_EQ(trust.find(first)->status, KeyStatus::Revoked);
  EXPECT_EQ(trust.find(key_id_of("0a0a0a0a-0000-4000-8000-000000000003")), nullptr);
}

// One bundle is verified under three stores that differ only in status; each success returns the
// body exactly as signed, version 4 from kRuleset, and the service id.
TEST_F(VerifyBundleTest, KeysWhoseStatusMayVerifyAcceptAGoodBundle) {
  const SignedPolicyBundle bundle = sign_body(minimal_body(), service_key, service_id);
  for (KeyStatus status : {KeyStatus::Active, KeyStatus::Rotating, KeyStatus::Deprecated}) {
    SCOPED_TRACE(zz::crypto::key_status_name(status));
    auto verified = zz::policy_bundle::verify_bundle(bundle, trust_with(status), now, zz::policy_bundle::policy_bundle_aad());
    ASSERT_TRUE(verified.has_value()) << verified.error().text();
    EXPECT_EQ(verified->body(), bundle.payload());
    EXPECT_EQ(verified->ruleset().version, 4U);
    EXPECT_EQ(verified->key_id(), service_id);
  }
}

TEST_F(VerifyBundleTest, RefusalsComeFromTheFirstFailingCheck) {
  const std::string good = minimal_body();
  const std::string warn = minimal_body(kWarnRuleset);
  // The bundle error's pattern filled in with the ruleset error's own text.
  const std::string warn_text =
      "ruleset failed structural validation: rule \"r1\" declares effect Warn, which permits the action without "
      "reading as a grant — a rule that grants must use `allow`, so a ruleset cannot express permission in a form a "
      "reviewer would read as a warning";
  struct Case {
    const char* name;
    SignedPolicyBundle bundle;
    KeyStatus status;
    BundleErrorKind kind;
    std::string expected;
  };
  // The cases run in check order: key, then envelope, then ruleset. The revoked, compromised and
  // destroyed cases use a good bundle, so the status alone refuses it. The warn case uses
  // Deprecated to show that a status that may verify still goes on to ruleset validation. Each
  // mixed case pairs an early fault with a later one, and the early one's message wins.
  const std::vector<Case> cases = {
      {"key id not in the table", sign_body(good, service_key, unknown_id), KeyStatus::Active,
       BundleErrorKind::UntrustedKey, std::string(kUntrusted)},
      {"revoked", sign_body(good, service_key, service_id), KeyStatus::Revoked, BundleErrorKind::UntrustedKey,
       std::string(kUntrusted)},
      {"compromised", sign_body(good, service_key, service_id), KeyStatus::Compromised, BundleErrorKind::UntrustedKey,
       std::string(kUntrusted)},
      {"destroyed", sign_body(good, service_key, service_id), KeyStatus::Destroyed, BundleErrorKind::UntrustedKey,
       std::string(kUntrusted)},
      // The key's status is judged before any signature work.
      {"revoked, wrong signer and wrong context",
       sign_body(good, other_key, service_id, {"product:vellari", "purpose:policy-ruleset"}), KeyStatus::Revoked,
       BundleErrorKind::UntrustedKey, std::string(kUntrusted)},
      {"signed by another key under a trusted id", sign_body(good, other_key, service_id), KeyStatus::Active,
       BundleErrorKind::EnvelopeFailure, "envelope verification failed: signature verification failed"},
      {"signed-ruleset context", sign_body(good, service_key, service_id, {"product:vellari", "purpose:policy-ruleset"}),
       KeyStatus::Active, BundleErrorKind::EnvelopeFailure,
       "envelope verification failed: validation failed: envelope associated data does not match the expected "
       "context"},
      {"warn ruleset", sign_body(warn, service_key, service_id), KeyStatus::Deprecated, BundleErrorKind::InvalidRuleset,
       warn_text},
      // The signature is checked before the ruleset is looked at.
      {"warn ruleset, wrong signer", sign_body(warn, other_key, service_id), KeyStatus::Active,
       BundleErrorKind::EnvelopeFailure, "envelope verification failed: signature verification failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // trust_with runs once per case, so no store state carries over between cases.
    auto verified = zz::policy_bundle::verify_bundle(c.bundle, trust_with(c.status), now, zz::policy_bundle::policy_bundle_aad());
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().kind(), c.kind);
    EXPECT_EQ(verified.error().text(), c.expected);
  }
}

TEST_F(VerifyBundleTest, AnExpiredBundleIsAnEnvelopeFailure) {
  // The envelope is built by hand so that expires_at falls twelve hours after creation, while now
  // is twenty-four hours after it. Signing signed_content(raw) with the service key gives a
  // genuine signature, so expiry is the only fault.
  auto doc = json::parse(minimal_body());
  ASSERT_TRUE(doc.has_value());
  zz::crypto::RawSignedEnvelope raw{
      .format_version = 1,
      .envelope_id = zz::contracts::EnvelopeId::generate(),
      .key_id = service_id,
      .created_at = at("2030-01-01T00:00:00Z"),
      .expires_at = at("2030-01-01T12:00:00Z"),
      .associated_data = zz::policy_bundle::policy_bundle_aad(),
      .payload = json::OwnedJson(std::move(*doc)),
      .previous_hash = std::nullopt,
      .signature = {},
  };
  raw.signature = service_key.sign(*zz::crypto::signed_content(raw));
  auto bundle = SignedPolicyBundle::from_raw(std::move(raw));
  ASSERT_TRUE(bundle.has_value());
  auto verified =
      zz::policy_bundle::verify_bundle(*bundle, trust_with(KeyStatus::Active), now, zz::policy_bundle::policy_bundle_aad());
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().text(), "envelope verification failed: envelope expired at 2030-01-01T12:00:00Z");
}

TEST_F(VerifyBundleTest, AnotherProductsRulesetIsNotRefusedHere) {
  // kOtherProductRuleset has an empty rule list and still passes structural validation.
  const SignedPolicyBundle bundle = sign_body(minimal_body(kOtherProductRuleset), service_key, service_id);
  auto verified =
      zz::policy_bundle::verify_bundle(bundle, trust_with(KeyStatus::Active), now, zz::policy_bundle::policy_bundle_aad());
  ASSERT_TRUE(verified.has_value()) << verified.error().text();
  EXPECT_EQ(verified->ruleset().product_id.as_str(), "other");
}

TEST_F(VerifyBundleTest, TheSignatureCoversThePayloadAsReceived) {
  // A bundle read from text with extra members the body ignores still
  // verifies: the signed bytes are the payload as received, not as re-written.
  std::string body = minimal_body();
  // Inserting just before the closing brace keeps the document valid; the typed body drops this
  // member, so writing the body again could not reproduce the signed bytes.
  body.insert(body.size() - 1, R"(,"future_member":{"z":1,"a":[true]})");
  const SignedPolicyBundle signed_bundle = sign_body(body, service_key, service_id);
  // Writing the envelope to text and reading it back follows the same path as a bundle fetched as
  // text.
  auto read_back = read_text<SignedPolicyBundle>(write_text(signed_bundle));
  ASSERT_TRUE(read_back.has_value()) << read_back.error().message;
  EXPECT_TRUE(zz::policy_bundle::verify_bundle(*read_back, trust_with(KeyStatus::Active), now,
                                            zz::policy_bundle::policy_bundle_aad())
                  .has_value());
}

}  // namespace
