/*
 * Exercises zz::labs::ruleset_from_signed_json, which turns the text of a signed ruleset file into
 * a ruleset, given a list of trusted verifying keys and the current time. Helpers build a one-rule
 * ruleset document, derive repeatable signing keys, and sign a document without validating it, so
 * that invalid rulesets can still reach the loader. The fixture has two trusted keys and a third
 * key that is never trusted. The tests check that a file signed by either trusted key loads, and
 * that each refusal gives an exact error kind and text.
 */
#include "labs/signed_ruleset.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "contracts/json.hpp"
#include "crypto/signed_envelope.hpp"
#include "labs_test_support.hpp"
#include "policy/signed_ruleset.hpp"

namespace json = zz::contracts::json;
using zz::crypto::SigningKey;
using zz::crypto::VerifyingKey;
using zz::labs::EngineErrorKind;
using zz::labs::test_support::at;

namespace {

// Every RulesetUntrusted refusal wraps its reason between this prefix and the suffix below, and
// untrusted() builds the full expected text.
constexpr std::string_view kUntrustedPrefix = "signed policy ruleset did not verify against any trusted key: ";
constexpr std::string_view kUntrustedSuffix =
    " — an unsigned ruleset, or one signed by a key nothing has trusted, is refused outright";

std::string untrusted(std::string_view reason) {
  return std::string(kUntrustedPrefix) + std::string(reason) + std::string(kUntrustedSuffix);
}

// Builds a version-2 ruleset with one rule, "r1", whose action is "<product>:consent.grant" and
// whose effect is the given effect; for example, ("vellari", "warn") gives the effect "warn" on
// "vellari:consent.grant".
std::string ruleset_json(std::string_view product, std::string_view effect) {
  return R"({"ruleset_id":"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36","product_id":")" + std::string(product) +
         R"(","version":2,"rules":[{"rule_id":"r1","action":")" + std::string(product) +
         R"(:consent.grant","effect":")" + std::string(effect) + R"("}]})";
}

// Every byte of the 32-byte seed is `fill`, so each fill value gives the same key on every run and
// different fills give different keys.
SigningKey key_from(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return SigningKey::from_bytes(seed);
}

// The file text of a ruleset document signed as given, without validating it.
std::string signed_file(const std::string& ruleset, const SigningKey& key,
                        std::vector<std::string> aad = zz::policy::policy_ruleset_aad()) {
  // Signs with a fresh key id, a fixed signing time before the fixture's `now`, and by default the
  // policy-ruleset associated data; a test can pass other associated data to make the context
  // check fail.
  auto doc = json::parse(ruleset);
  EXPECT_TRUE(doc.has_value()) << ruleset;
  auto raw = zz::crypto::sign_raw(json::OwnedJson(std::move(*doc)), key, zz::contracts::KeyId::generate(),
                                      at("2030-01-01T00:00:00Z"), std::move(aad));
  EXPECT_TRUE(raw.has_value());
  // The signed envelope is written into a scratch document's allocator, then rendered as pretty
  // text, the same way a ruleset file is produced.
  json::Document scratch;
  return json::write_pretty(json::write(*raw, scratch.GetAllocator()));
}

class RulesetFromSignedJsonTest : public ::testing::Test {
 protected:
  // Only first and second are in `both`; stranger signs files that no trusted key can verify.
  const SigningKey first = key_from(1);
  const SigningKey second = key_from(2);
  const SigningKey stranger = key_from(3);
  const zz::contracts::Timestamp now = at("2030-01-02T00:00:00Z");
  const std::string valid = ruleset_json("vellari", "allow");
  const std::string warn = ruleset_json("vellari", "warn");
  const std::vector<VerifyingKey> both = {first.verifying_key(), second.verifying_key()};
};

TEST_F(RulesetFromSignedJsonTest, ARulesetSignedByAnyTrustedKeyLoads) {
  // Both keys are offered each time, so a signature by either one must load, with the version and
  // product that ruleset_json put in the document.
  for (const SigningKey* signer : {&first, &second}) {
    auto ruleset = zz::labs::ruleset_from_signed_json(signed_file(valid, *signer), both, now);
    ASSERT_TRUE(ruleset.has_value()) << ruleset.error().text();
    EXPECT_EQ(ruleset->version, 2U);
    EXPECT_EQ(ruleset->product_id.as_str(), "vellari");
  }
}

// Unlike signed_file, this goes through sign_ruleset, so the test checks that the file the real
// signing path writes is accepted by the loader.
TEST_F(RulesetFromSignedJsonTest, AFileFromTheSigningOperationLoads) {
  auto ruleset = json::parse(valid);
  ASSERT_TRUE(ruleset.has_value());
  auto signed_ruleset = zz::policy::sign_ruleset(*json::read<zz::policy::PolicyRuleset>(*ruleset), second, now);
  ASSERT_TRUE(signed_ruleset.has_value());
  json::Document scratch;
  const std::string file = json::write_pretty(json::write(*signed_ruleset, scratch.GetAllocator()));
  EXPECT_TRUE(zz::labs::ruleset_from_signed_json(file, both, now).has_value());
}

TEST_F(RulesetFromSignedJsonTest, RefusalsCarryTheirExactTexts) {
  const std::vector<VerifyingKey> none;
  const std::string good_file = signed_file(valid, first);
  std::string without_id = good_file;
  // Renames only the first occurrence of the quoted key (12 characters with its quotes), so the
  // signed payload no longer has a ruleset_id.
  without_id.replace(without_id.find("\"ruleset_id\""), 12, "\"ruleset_ix\"");
  struct Case {
    const char* name;
    std::string document;
    std::vector<VerifyingKey> keys;
    EngineErrorKind kind;
    std::string expected;
  };
  // The two "invalid ruleset" cases with both keys show that keys are tried in order: with first
  // then second, first verifies but validation fails, then second fails the signature check, which
  // is the error reported; with the order reversed, the validation failure comes last and is
  // reported.
  const std::vector<Case> cases = {
      // Reading comes before the trust store is consulted.
      {"not JSON, no keys", "signed ruleset", none, EngineErrorKind::RulesetNotParsable,
       "policy ruleset document is not a valid PolicyRuleset: invalid value at line 1 column 1"},
      {"payload without ruleset_id, no keys", without_id, none, EngineErrorKind::RulesetNotParsable,
       "policy ruleset document is not a valid PolicyRuleset: missing field `ruleset_id`"},
      {"unsigned ruleset document", valid, both, EngineErrorKind::RulesetNotParsable,
       "policy ruleset document is not a valid PolicyRuleset: missing field `format_version`"},
      {"good file, no keys", good_file, none, EngineErrorKind::RulesetUntrusted,
       untrusted("no trusted keys configured — nothing could ever verify")},
      {"invalid ruleset, no keys", signed_file(warn, first), none, EngineErrorKind::RulesetUntrusted,
       untrusted("no trusted keys configured — nothing could ever verify")},
      {"signed by neither", signed_file(valid, stranger), both, EngineErrorKind::RulesetUntrusted,
       untrusted("signature verification failed")},
      // Only the last key's failure is reported.
      {"invalid ruleset, signer tried first", signed_file(warn, first), both, EngineErrorKind::RulesetUntrusted,
       untrusted("signature verification failed")},
      {"invalid ruleset, signer tried last", signed_file(warn, first), {second.verifying_key(), first.verifying_key()},
       EngineErrorKind::RulesetUntrusted,
       untrusted("validation failed: rule \"r1\" declares effect Warn, which permits the action without reading as a "
                 "grant — a rule that grants must use `allow`, so a ruleset cannot express permission in a form a "
                 "reviewer would read as a warning")},
      {"bundle associated data", signed_file(valid, first, {"product:vellari", "purpose:policy-bundle"}), both,
       EngineErrorKind::RulesetUntrusted,
       untrusted("validation failed: envelope associated data does not match the expected context")},
      {"another product", signed_file(ruleset_json("other", "allow"), second), both,
       EngineErrorKind::RulesetProductMismatch,
       "policy ruleset governs product \"other\", not \"vellari\" — a ruleset must not decide another product's "
       "actions"},
  };
  // Every case must fail; SCOPED_TRACE puts the case name on any mismatch of kind or text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ruleset = zz::labs::ruleset_from_signed_json(c.document, c.keys, now);
    ASSERT_FALSE(ruleset.has_value());
    EXPECT_EQ(ruleset.error().kind(), c.kind);
    EXPECT_EQ(ruleset.error().text(), c.expected);
  }
}

}  // namespace
