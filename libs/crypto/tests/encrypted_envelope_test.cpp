/*
 * Tests sealing and opening encrypted envelopes. It checks that each seal gets a fresh id and
 * nonce, and checks the exact canonical header of seven fields. It checks which error open reports
 * first when several things are wrong, and the JSON form, in which byte strings are written as
 * number arrays. The fixture holds two different keys, fixed ids and times, and helpers that seal,
 * open to plaintext or error text, and round-trip through pretty JSON.
 */
#include "crypto/encrypted_envelope.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tc = zz::contracts;
namespace json = zz::contracts::json;
using zz::crypto::EncryptedEnvelope;
using zz::crypto::SymmetricKey;
using zz::crypto::testing::hex_bytes;

namespace {

class EncryptedEnvelopeTest : public ::testing::Test {
 protected:
  const SymmetricKey key = hex_bytes<32>("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const SymmetricKey other_key = hex_bytes<32>("100102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const tc::KeyId key_id = *tc::KeyId::from_str("6f1c2a9e-1d3b-4c5a-8e7f-0a1b2c3d4e5f");
  const tc::Timestamp created = *tc::Timestamp::from_str("2024-05-01T12:00:00Z");
  // Expiry is a day after creation and now is an hour after it, so an envelope sealed with that
  // expiry still opens at now.
  const tc::Timestamp expiry = created.saturating_add_seconds(86400);
  const tc::Timestamp now = created.saturating_add_seconds(3600);
  const std::vector<std::string> aad = {"product:vellari", "purpose:policy-signing-key"};
  // Includes a zero byte and a 255 byte so the round trip covers both ends of the byte range.
  const std::vector<std::uint8_t> secret = {'s', 'e', 'c', 'r', 'e', 't', 0, 255};

  EncryptedEnvelope seal(std::span<const std::uint8_t> plaintext, std::optional<tc::Timestamp> expires) const {
    auto envelope = zz::crypto::seal(plaintext, key, key_id, created, expires, aad);
    // Records the error's text as a test failure when sealing fails.
    EXPECT_TRUE(envelope.has_value()) << envelope.error().text();
    return std::move(*envelope);
  }

  // The plaintext as a vector, or the error's text.
  static std::expected<std::vector<std::uint8_t>, std::string> open(const EncryptedEnvelope& envelope,
                                                                   const SymmetricKey& with, const tc::Timestamp& at,
                                                                   const std::vector<std::string>& expected) {
    auto plaintext = zz::crypto::open(envelope, with, at, expected);
    if (!plaintext) return std::unexpected(plaintext.error().text());
    // Copies the plaintext out of its holder so results compare directly with a byte vector or
    // with an error string.
    return std::vector<std::uint8_t>(plaintext->bytes().begin(), plaintext->bytes().end());
  }
  std::string open_error(const EncryptedEnvelope& envelope) const {
    auto result = open(envelope, key, now, aad);
    // Returns the word opened on success, so every case compares against a single expected string.
    return result ? std::string("opened") : result.error();
  }

  static std::string to_text(const EncryptedEnvelope& envelope) {
    json::Document doc;
    // The document is used only for its allocator.
    return json::write_pretty(json::write(envelope, doc.GetAllocator()));
  }
  static json::Read<EncryptedEnvelope> from_text(const std::string& text) {
    auto doc = json::parse(text);
    // Parse errors are returned unchanged, so malformed text and malformed envelopes share one
    // error type.
    if (!doc) return std::unexpected(doc.error());
    return json::read<EncryptedEnvelope>(*doc);
  }
};

// Two seals of the same plaintext must differ in id, nonce and ciphertext; a nonce reused under
// one key would show up here.
TEST_F(EncryptedEnvelopeTest, SealingTwiceGivesFreshEnvelopesThatBothOpen) {
  const EncryptedEnvelope first = seal(secret, expiry);
  const EncryptedEnvelope second = seal(secret, expiry);
  for (const EncryptedEnvelope* envelope : {&first, &second}) {
    EXPECT_EQ(envelope->format_version, 1);
    EXPECT_EQ(envelope->key_id, key_id);
    EXPECT_EQ(envelope->created_at, created);
    EXPECT_EQ(envelope->expires_at, expiry);
    EXPECT_EQ(envelope->associated_data, aad);
    // 24-byte nonces, and ciphertext equal to the plaintext plus a 16-byte tag, so 8 bytes in give
    // 24 bytes out.
    EXPECT_EQ(envelope->nonce.size(), 24u);
    EXPECT_EQ(envelope->ciphertext.size(), secret.size() + 16);
    EXPECT_EQ(open(*envelope, key, now, aad), secret);
  }
  EXPECT_NE(first.envelope_id, second.envelope_id);
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(first.ciphertext, second.ciphertext);
}

TEST_F(EncryptedEnvelopeTest, AnEmptyPlaintextIsJustTheTag) {
  const EncryptedEnvelope envelope = seal({}, std::nullopt);
  // With no plaintext only the 16-byte tag remains, and opening yields an empty vector, not an
  // error.
  EXPECT_EQ(envelope.ciphertext.size(), 16u);
  EXPECT_EQ(open(envelope, key, now, aad), std::vector<std::uint8_t>{});
}

TEST_F(EncryptedEnvelopeTest, TheHeaderIsTheCanonicalFormOfTheSevenFields) {
  EncryptedEnvelope envelope = seal(secret, std::nullopt);
  // A fixed id makes the header predictable.
  envelope.envelope_id = *tc::EnvelopeId::from_str("1b4e28ba-2fa1-4d2b-883f-0016d3cca427");
  // The second entry's bytes differ from those in the expected header, so the canonical form
  // rewrites string content as well as sorting keys. Array order is kept, with z still first.
  envelope.associated_data = {"z", "a\xcc\x81"};
  const std::string head =
      R"({"algorithm":"xchacha20-poly1305","associated_data":["z",")"
      "\xc3\xa1"
      R"("],"created_at":"2024-05-01T12:00:00Z","envelope_id":"1b4e28ba-2fa1-4d2b-883f-0016d3cca427",)";
  const std::string tail = R"("format_version":1,"key_id":"6f1c2a9e-1d3b-4c5a-8e7f-0a1b2c3d4e5f"})";
  // A missing expiry appears as an explicit null, so the field is always in the header and adding
  // an expiry changes the authenticated bytes.
  EXPECT_EQ(zz::crypto::authenticated_header(envelope), head + R"("expires_at":null,)" + tail);
  envelope.expires_at = expiry;
  EXPECT_EQ(zz::crypto::authenticated_header(envelope), head + R"("expires_at":"2024-05-02T12:00:00Z",)" + tail);
}

// Each case changes a freshly sealed envelope and checks the first error open reports. The version
// is checked before the context, the context before expiry, and expiry before the nonce and
// ciphertext are looked at.
TEST_F(EncryptedEnvelopeTest, OpenChecksInOrderAndDetectsEveryChange) {
  struct Case {
    std::string name;
    std::function<void(EncryptedEnvelope&)> change;
    std::string expected;
  };
  // Every change to the id, key id, times, nonce or ciphertext gives this one message, without
  // saying which part changed.
  const std::string failed = "decryption failed";
  const std::string mismatch = "validation failed: envelope associated data does not match the expected context";
  const std::string expired = "envelope expired at 2024-05-01T12:59:59Z";
  // One second before now, so an expiry set to it has already passed.
  const tc::Timestamp past = now.saturating_add_seconds(-1);
  // An expiry equal to now has not yet passed, but the envelope still fails because no expiry was
  // sealed. Nonces of 23 or 25 bytes, and ciphertexts shorter than a tag, also report decryption
  // failed rather than a format error.
  const std::vector<Case> cases = {
      {"untouched", [](EncryptedEnvelope&) {}, "opened"},
      {"expiry set to now: not expired, but not authenticated", [&](EncryptedEnvelope& e) { e.expires_at = now; }, failed},
      {"format_version 2", [](EncryptedEnvelope& e) { e.format_version = 2; },
       "unsupported contract version: 2 (supported 1..=1)"},
      {"format_version 0 and other context", [](EncryptedEnvelope& e) { e.format_version = 0; e.associated_data.clear(); },
       "unsupported contract version: 0 (supported 1..=1)"},
      {"context reordered", [](EncryptedEnvelope& e) { std::swap(e.associated_data[0], e.associated_data[1]); },
       mismatch},
      {"context extended", [](EncryptedEnvelope& e) { e.associated_data.push_back("x"); }, mismatch},
      {"context changed and expired", [&](EncryptedEnvelope& e) { e.associated_data[1] += "!"; e.expires_at = past; },
       mismatch},
      {"expired", [&](EncryptedEnvelope& e) { e.expires_at = past; }, expired},
      {"expired with a short nonce", [&](EncryptedEnvelope& e) { e.expires_at = past; e.nonce.pop_back(); }, expired},
      {"envelope_id", [](EncryptedEnvelope& e) { e.envelope_id = tc::EnvelopeId::generate(); }, failed},
      {"key_id", [](EncryptedEnvelope& e) { e.key_id = tc::KeyId::generate(); }, failed},
      {"created_at", [](EncryptedEnvelope& e) { e.created_at = e.created_at.saturating_add_seconds(1); }, failed},
      {"expiry added", [&](EncryptedEnvelope& e) { e.expires_at = now.saturating_add_seconds(60); }, failed},
      {"nonce of 23 bytes", [](EncryptedEnvelope& e) { e.nonce.pop_back(); }, failed},
      {"nonce of 25 bytes", [](EncryptedEnvelope& e) { e.nonce.push_back(0); }, failed},
      {"nonce byte", [](EncryptedEnvelope& e) { e.nonce[23] ^= 1; }, failed},
      {"ciphertext byte", [](EncryptedEnvelope& e) { e.ciphertext[0] ^= 0x80; }, failed},
      {"tag byte", [](EncryptedEnvelope& e) { e.ciphertext.back() ^= 1; }, failed},
      {"ciphertext truncated", [](EncryptedEnvelope& e) { e.ciphertext.pop_back(); }, failed},
      {"ciphertext of 15 bytes", [](EncryptedEnvelope& e) { e.ciphertext.resize(15); }, failed},
      {"ciphertext empty", [](EncryptedEnvelope& e) { e.ciphertext.clear(); }, failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reseals for every case so one change never carries over into the next.
    EncryptedEnvelope envelope = seal(secret, std::nullopt);
    c.change(envelope);
    EXPECT_EQ(open_error(envelope), c.expected);
  }
}

TEST_F(EncryptedEnvelopeTest, ExpiryIsStrictAndAWrongKeyFails) {
  const EncryptedEnvelope envelope = seal(secret, expiry);
  // Opening at exactly the expiry instant succeeds and one second later fails, so an envelope is
  // valid up to and including expires_at.
  EXPECT_EQ(open(envelope, key, expiry, aad), secret);
  EXPECT_EQ(open(envelope, key, expiry.saturating_add_seconds(1), aad),
            std::unexpected(std::string("envelope expired at 2024-05-02T12:00:00Z")));
  // Under the other key only decryption fails; version, context and expiry all still pass.
  EXPECT_EQ(open(envelope, other_key, now, aad), std::unexpected(std::string("decryption failed")));
}

TEST_F(EncryptedEnvelopeTest, JsonFormWritesByteStringsAsNumbers) {
  EncryptedEnvelope envelope = seal(secret, std::nullopt);
  envelope.envelope_id = *tc::EnvelopeId::from_str("1b4e28ba-2fa1-4d2b-883f-0016d3cca427");
  // Short nonce and ciphertext keep the expected text readable. They are written as arrays of
  // numbers, and members appear in struct order rather than the sorted canonical order.
  envelope.nonce = {0, 7, 255};
  envelope.ciphertext = {16};
  EXPECT_EQ(to_text(envelope), R"({
  "format_version": 1,
  "envelope_id": "1b4e28ba-2fa1-4d2b-883f-0016d3cca427",
  "algorithm": "xchacha20-poly1305",
  "key_id": "6f1c2a9e-1d3b-4c5a-8e7f-0a1b2c3d4e5f",
  "created_at": "2024-05-01T12:00:00Z",
  "expires_at": null,
  "associated_data": [
    "product:vellari",
    "purpose:policy-signing-key"
  ],
  "nonce": [
    0,
    7,
    255
  ],
  "ciphertext": [
    16
  ]
})");
}

TEST_F(EncryptedEnvelopeTest, JsonRoundTripKeepsAnEnvelopeThatOpens) {
  // Covers both an absent and a present expiry, since they are written differently.
  for (const auto& expires : {std::optional<tc::Timestamp>{}, std::optional<tc::Timestamp>{expiry}}) {
    const EncryptedEnvelope envelope = seal(secret, expires);
    auto read = from_text(to_text(envelope));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    // The reread envelope equals the original and still opens, so the JSON form loses or changes
    // no authenticated field.
    EXPECT_EQ(*read, envelope);
    EXPECT_EQ(open(*read, key, now, aad), secret);
  }
}

TEST_F(EncryptedEnvelopeTest, JsonReadingRefusesMalformedEnvelopes) {
  // Holds every member except algorithm, nonce and expires_at, which each case adds or leaves out.
  const std::string base =
      R"("format_version":1,"envelope_id":"1b4e28ba-2fa1-4d2b-883f-0016d3cca427",)"
      R"("key_id":"6f1c2a9e-1d3b-4c5a-8e7f-0a1b2c3d4e5f","created_at":"2024-05-01T12:00:00Z",)"
      R"("associated_data":["a"],"ciphertext":[1,2])";
  struct Case {
    std::string name;
    std::string text;
    std::string expected;  // "" when the read succeeds
  };
  // Reading accepts an absent expires_at and an unknown member. The algorithm must match exactly,
  // letter case included, and nonce is required and may not repeat. Each nonce entry must fit in a
  // byte, and nonce must be an array rather than hex text.
  const std::vector<Case> cases = {
      {"expires_at absent, unknown member", "{" + base + R"(,"algorithm":"xchacha20-poly1305","nonce":[],"x":1})", ""},
      {"other algorithm", "{" + base + R"(,"algorithm":"aes-256-gcm","nonce":[]})",
       "unknown variant `aes-256-gcm`, expected `xchacha20-poly1305`"},
      {"algorithm in upper case", "{" + base + R"(,"algorithm":"XCHACHA20-POLY1305","nonce":[]})",
       "unknown variant `XCHACHA20-POLY1305`, expected `xchacha20-poly1305`"},
      {"algorithm missing", "{" + base + R"(,"nonce":[]})", "missing field `algorithm`"},
      {"nonce missing", "{" + base + R"(,"algorithm":"xchacha20-poly1305"})", "missing field `nonce`"},
      {"nonce repeated", "{" + base + R"(,"algorithm":"xchacha20-poly1305","nonce":[],"nonce":[]})",
       "duplicate field `nonce`"},
      {"byte over 255", "{" + base + R"(,"algorithm":"xchacha20-poly1305","nonce":[256]})",
       "invalid value: integer `256`, expected u8"},
      {"nonce as hex text", "{" + base + R"(,"algorithm":"xchacha20-poly1305","nonce":"00ff"})",
       "invalid type: string \"00ff\", expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = from_text(c.text);
    EXPECT_EQ(read ? std::string() : read.error().message, c.expected);
    if (read) {
      // A successful read leaves expires_at empty when the member is absent.
      EXPECT_FALSE(read->expires_at.has_value());
    }
  }
}

}  // namespace
