/*
 * Exercises signed policy rulesets. sign_ruleset validates a ruleset and wraps it in an envelope
 * bound to fixed associated data. write and read_signed_ruleset carry that envelope as JSON, and
 * verify_signed_ruleset opens it against a key and a time. sign_unchecked builds envelopes
 * directly, so refusals can be tested on envelopes that sign_ruleset would never make.
 */
#include "policy/signed_ruleset.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "policy_test_support.hpp"

namespace tc = zz::contracts;
namespace json = zz::contracts::json;
using zz::crypto::RawSignedEnvelope;
using zz::crypto::SigningKey;
using zz::policy::PolicyRuleset;
using zz::policy::SignedPolicyRuleset;
using namespace zz::policy::test_support;

namespace {

// A valid allow rule, conditioned on a present change_ticket fact, and a Warn rule that validation
// refuses. kWarnMessage is the validation text with the "validation failed: " prefix that both
// signing and opening add.
constexpr std::string_view kAllowRule =
    R"({"rule_id":"r1","action":"vellari:consent.grant","facts":{"change_ticket":{"op":"present"}},"effect":"allow"})";
constexpr std::string_view kWarnRule = R"({"rule_id":"r1","action":"vellari:consent.grant","effect":"warn"})";
constexpr std::string_view kWarnMessage =
    "validation failed: rule \"r1\" declares effect Warn, which permits the action without reading as a grant — a "
    "rule that grants must use `allow`, so a ruleset cannot express permission in a form a reviewer would read as a "
    "warning";

// Filling the 32-byte seed with one byte gives the same key on every run, so the fixture's two
// fill values give two fixed, different keys.
SigningKey key_from(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return SigningKey::from_bytes(seed);
}

// Signs a ruleset document as given, skipping validation, so tests can hold
// envelopes that this system would never produce.
SignedPolicyRuleset sign_unchecked(const std::string& ruleset_json, const SigningKey& key,
                                   std::vector<std::string> aad, std::optional<tc::Timestamp> expires_at = {}) {
  auto doc = json::parse(ruleset_json);
  EXPECT_TRUE(doc.has_value());
  // created_at is one day before the fixture's now, and expires_at is whatever the caller passes.
  // The signature stays empty until every other field is set.
  RawSignedEnvelope raw{
      .format_version = 1,
      .envelope_id = tc::EnvelopeId::generate(),
      .key_id = tc::KeyId::generate(),
      .created_at = at("2030-01-01T00:00:00Z"),
      .expires_at = expires_at,
      .associated_data = std::move(aad),
      .payload = json::OwnedJson(std::move(*doc)),
      .previous_hash = std::nullopt,
      .signature = {},
  };
  // The signature covers signed_content of the filled-in envelope, so it must be computed last;
  // any field changed afterwards would no longer verify.
  raw.signature = key.sign(*zz::crypto::signed_content(raw));
  // from_raw accepts a payload holding the Warn ruleset, so it does not run ruleset validation;
  // the opening checks below refuse that ruleset instead.
  auto typed = SignedPolicyRuleset::from_raw(std::move(raw));
  EXPECT_TRUE(typed.has_value());
  return std::move(*typed);
}

// key signs every envelope; other is a second key that must fail to verify them.
class SignedRulesetTest : public ::testing::Test {
 protected:
  const SigningKey key = key_from(7);
  const SigningKey other = key_from(9);
  const tc::Timestamp now = at("2030-01-02T00:00:00Z");
  const PolicyRuleset ruleset = ruleset_of(ruleset_text(std::string(kAllowRule)));
};

// The pair must match in order as well as in content; the reversed pair below is refused.
TEST_F(SignedRulesetTest, AssociatedDataIsTheRulesetPairInOrder) {
  EXPECT_EQ(zz::policy::policy_ruleset_aad(),
            (std::vector<std::string>{"product:vellari", "purpose:policy-ruleset"}));
}

TEST_F(SignedRulesetTest, SigningFixesTheEnvelopeFieldsAndTheDocumentVerifiesAfterARoundTrip) {
  auto first = zz::policy::sign_ruleset(ruleset, key, now);
  auto second = zz::policy::sign_ruleset(ruleset, key, now);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(second.has_value());
  const RawSignedEnvelope& raw = first->raw();
  EXPECT_EQ(raw.format_version, 1);
  EXPECT_EQ(raw.created_at, now);
  EXPECT_FALSE(raw.expires_at.has_value());
  EXPECT_FALSE(raw.previous_hash.has_value());
  EXPECT_EQ(raw.associated_data, zz::policy::policy_ruleset_aad());
  // Every signing gets its own key id: the id names no key.
  EXPECT_NE(raw.key_id, second->raw().key_id);
  EXPECT_TRUE(raw.payload.value().IsObject());

  // Pretty printing embeds the payload as a JSON object rather than a string, and writes an unset
  // expires_at as null. The envelope read back from that text still verifies and yields a ruleset
  // equal to the one signed.
  json::Document scratch;
  const std::string text = json::write_pretty(json::write(*first, scratch.GetAllocator()));
  EXPECT_NE(text.find("\"payload\": {"), std::string::npos) << text;
  EXPECT_NE(text.find("\"expires_at\": null"), std::string::npos) << text;
  auto read_back = zz::policy::read_signed_ruleset(text);
  ASSERT_TRUE(read_back.has_value()) << read_back.error().message;
  auto opened = zz::policy::verify_signed_ruleset(*read_back, key.verifying_key(), now);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(*opened, ruleset);
}

// sign_ruleset validates before signing, so a ruleset that opening would refuse is never put into
// an envelope.
TEST_F(SignedRulesetTest, AnInvalidRulesetIsNeverSigned) {
  auto signed_ruleset = zz::policy::sign_ruleset(ruleset_of(ruleset_text(std::string(kWarnRule))), key, now);
  ASSERT_FALSE(signed_ruleset.has_value());
  EXPECT_EQ(signed_ruleset.error().text(), kWarnMessage);
}

TEST_F(SignedRulesetTest, OpeningRefusesWithTheFirstFailingCheck) {
  const std::string good = ruleset_text(std::string(kAllowRule));
  struct Case {
    const char* name;
    SignedPolicyRuleset envelope;
    const SigningKey* verify_with;
    std::string expected;
  };
  // The expired envelope's expiry is one second before now. The last two cases carry the same
  // invalid ruleset: under the signing key the validation message comes out, but under the other
  // key only the signature failure does, so the signature is checked first.
  const std::vector<Case> cases = {
      {"other key", sign_unchecked(good, key, zz::policy::policy_ruleset_aad()), &other,
       "signature verification failed"},
      {"bundle pair", sign_unchecked(good, key, {"product:vellari", "purpose:policy-bundle"}), &key,
       "validation failed: envelope associated data does not match the expected context"},
      {"pair reversed", sign_unchecked(good, key, {"purpose:policy-ruleset", "product:vellari"}), &key,
       "validation failed: envelope associated data does not match the expected context"},
      {"expired", sign_unchecked(good, key, zz::policy::policy_ruleset_aad(), at("2030-01-01T23:59:59Z")), &key,
       "envelope expired at 2030-01-01T23:59:59Z"},
      {"good signature, invalid ruleset",
       sign_unchecked(ruleset_text(std::string(kWarnRule)), key, zz::policy::policy_ruleset_aad()), &key,
       std::string(kWarnMessage)},
      {"invalid ruleset under another key",
       sign_unchecked(ruleset_text(std::string(kWarnRule)), key, zz::policy::policy_ruleset_aad()), &other,
       "signature verification failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = zz::policy::verify_signed_ruleset(c.envelope, c.verify_with->verifying_key(), now);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().text(), c.expected);
  }
}

// An expiry equal to the check time still opens, while one a second earlier is refused above.
TEST_F(SignedRulesetTest, AnEnvelopeExpiringAtNowStillOpens) {
  auto envelope = sign_unchecked(ruleset_text(std::string(kAllowRule)), key, zz::policy::policy_ruleset_aad(), now);
  EXPECT_TRUE(zz::policy::verify_signed_ruleset(envelope, key.verifying_key(), now).has_value());
}

TEST_F(SignedRulesetTest, ReadingRefusesDocumentsThatAreNotSignedRulesets) {
  auto signed_ruleset = zz::policy::sign_ruleset(ruleset, key, now);
  ASSERT_TRUE(signed_ruleset.has_value());
  const std::string good = write_text(*signed_ruleset);
  // Edits the first occurrence of `from` in the compact text of a freshly signed envelope; a
  // missing `from` fails the test.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    const auto at_pos = text.find(from);
    EXPECT_NE(at_pos, std::string::npos) << from;
    return text.replace(at_pos, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // These documents are refused while reading, before any key is involved. In the string case, the
  // ruleset object moves under an unknown member "x", leaving the payload itself the string "{".
  const std::vector<Case> cases = {
      {"not JSON", "not json", "invalid value at line 1 column 2"},
      {"payload without ruleset_id", replace("\"ruleset_id\"", "\"ruleset\""), "missing field `ruleset_id`"},
      {"payload as a string", replace("\"payload\":{", "\"payload\":\"{\",\"x\":{"),
       "invalid type: string \"{\", expected struct PolicyRuleset"},
      {"upper-case product", replace("\"product_id\":\"vellari\"", "\"product_id\":\"Vellari\""),
       "invalid Slug identifier: may contain only lowercase ASCII letters, digits and hyphens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = zz::policy::read_signed_ruleset(c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.expected);
  }
}

}  // namespace
