/*
 * Tests that each envelope purpose yields its own two-entry associated data, all sharing one first
 * entry. It also tests that a signed envelope verifies only under the purpose it was signed for,
 * and only up to its expiry.
 */
#include "crypto/envelope_purpose.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "crypto/signed_envelope.hpp"
#include "test_support.hpp"

namespace tc = zz::contracts;
using zz::crypto::EnvelopePurpose;
using zz::crypto::envelope_associated_data;

namespace {

// A purpose left out of this list is not covered by these tests.
constexpr EnvelopePurpose every_purpose[] = {EnvelopePurpose::PolicyRuleset, EnvelopePurpose::PolicyBundle,
                                             EnvelopePurpose::PolicySigningKey, EnvelopePurpose::StateSnapshot};

TEST(EnvelopePurposeTest, EveryPurposeHasItsOwnAssociatedData) {
  std::set<std::vector<std::string>> seen;
  for (const EnvelopePurpose purpose : every_purpose) {
    const auto data = envelope_associated_data(purpose);
    ASSERT_EQ(data.size(), 2U);
    EXPECT_EQ(data[0], "product:vellari");
    // The set catches two purposes that map to the same associated data.
    EXPECT_TRUE(seen.insert(data).second) << data[1];
  }
  EXPECT_EQ(envelope_associated_data(EnvelopePurpose::StateSnapshot)[1], "purpose:state-snapshot");
  EXPECT_EQ(envelope_associated_data(EnvelopePurpose::PolicyRuleset)[1], "purpose:policy-ruleset");
}

// An envelope signed for one purpose verifies for that purpose only.
TEST(EnvelopePurposeTest, AnEnvelopeVerifiesOnlyForItsOwnPurpose) {
  // A fixed seed gives the same key on every run.
  const auto key = zz::crypto::SigningKey::from_bytes(
      zz::crypto::testing::hex_bytes<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  const auto created = *tc::Timestamp::from_str("2024-05-01T12:00:00Z");
  for (const EnvelopePurpose signed_for : every_purpose) {
    auto payload = tc::json::parse(R"({"a":1})");
    ASSERT_TRUE(payload.has_value());
    const auto envelope = zz::crypto::sign_raw(zz::crypto::OwnedJson(std::move(*payload)), key,
                                                   tc::KeyId::generate(), created, envelope_associated_data(signed_for));
    ASSERT_TRUE(envelope.has_value());
    for (const EnvelopePurpose checked_as : every_purpose) {
      SCOPED_TRACE(std::to_string(static_cast<int>(signed_for)) + " as " + std::to_string(static_cast<int>(checked_as)));
      // The time checked is the creation time and no expiry is set, so only the context decides
      // the result.
      const auto verified = zz::crypto::verify(*envelope, key.verifying_key(), created,
                                                   envelope_associated_data(checked_as));
      if (signed_for == checked_as) {
        EXPECT_TRUE(verified.has_value());
      } else {
        ASSERT_FALSE(verified.has_value());
        // verify compares contexts before checking the signature, so a wrong purpose is reported
        // as a mismatch rather than a forgery.
        EXPECT_EQ(verified.error().text(), "validation failed: envelope associated data does not match the expected context");
      }
    }
  }
}

// sign_raw_until stores the expiry in the signed fields. verify accepts the envelope at exactly
// that instant and refuses it one second later, naming the expiry time in the message.
TEST(EnvelopePurposeTest, AnEnvelopeSignedUntilAnInstantExpiresAfterIt) {
  const auto key = zz::crypto::SigningKey::from_bytes(
      zz::crypto::testing::hex_bytes<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  const auto created = *tc::Timestamp::from_str("2024-05-01T12:00:00Z");
  const auto until = *tc::Timestamp::from_str("2024-05-01T12:05:00Z");
  auto payload = tc::json::parse(R"({"a":1})");
  ASSERT_TRUE(payload.has_value());
  const auto aad = envelope_associated_data(EnvelopePurpose::StateSnapshot);
  const auto envelope = zz::crypto::sign_raw_until(zz::crypto::OwnedJson(std::move(*payload)), key,
                                                       tc::KeyId::generate(), created, until, aad);
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(envelope->expires_at, until);
  EXPECT_TRUE(zz::crypto::verify(*envelope, key.verifying_key(), until, aad).has_value());
  const auto late = zz::crypto::verify(*envelope, key.verifying_key(), until.saturating_add_seconds(1), aad);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().text(), "envelope expired at 2024-05-01T12:05:00Z");
}

}  // namespace
