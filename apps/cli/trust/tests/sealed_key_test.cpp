#include "trust/sealed_key.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contracts/hex.hpp"

using zz::trust::SealedSigningKey;
using zz::trust::derive_wrap_key;

namespace tc = zz::contracts;
using zz::crypto::SigningKey;
using zz::trust::SealedSigningKey;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string hex_of(std::span<const std::uint8_t> bytes) { return tc::to_hex(bytes.data(), bytes.size()); }

const std::string passphrase = "correct horse battery staple";
const std::string unlock_failure =
    "could not unlock the ruleset-signing key \u2014 wrong passphrase, or a corrupted/tampered key file";

// A key file made outside this code base: the Argon2id output computed with
// the argon2 command-line tool (passphrase above, salt "vellari-salt-016",
// -id -v 13 -t 2 -k 19456 -p 1 -l 32), HKDF-SHA-256 computed separately, the
// header written as sorted compact JSON, and the RFC 8032 test 1 seed sealed
// with XChaCha20-Poly1305 under the 24-byte nonce 0x40..0x57.
const std::string foreign_key_file =
    R"({"kdf_salt_hex":"76656c6c6172692d73616c742d303136","sealed":{"format_version":1,)"
    R"("envelope_id":"3f2c9a4e-8b1d-4c7e-9a5f-2e6d8c4b1a70","algorithm":"xchacha20-poly1305",)"
    R"("key_id":"9b7e4d2c-1a3f-4e8b-b6c5-d4e3f2a1b0c9","created_at":"2026-12-14T09:00:00Z","expires_at":null,)"
    R"("associated_data":["product:vellari","purpose:policy-signing-key"],)"
    R"("nonce":[64,65,66,67,68,69,70,71,72,73,74,75,76,77,78,79,80,81,82,83,84,85,86,87],)"
    R"("ciphertext":[252,248,216,53,155,213,37,111,229,79,111,125,192,228,83,191,81,44,121,127,30,12,70,140,)"
    R"(187,37,68,94,74,210,76,4,81,180,79,80,33,23,10,226,200,60,246,217,217,180,160,137]}})";
const std::string foreign_seed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string foreign_public_key = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

class SealedKeyTest : public ::testing::Test {
 protected:
  const tc::Timestamp now = *tc::Timestamp::from_str("2026-12-14T10:00:00Z");
  const SigningKey key = SigningKey::generate();
  const std::vector<std::uint8_t> salt = bytes_of("0123456789abcdef");

  // The opened key's seed as hex, or the error's text.
  std::string unlock_text(const std::string& file_text, const std::string& with) const {
    auto file = zz::trust::read_sealed_signing_key(file_text);
    if (!file) return "unreadable: " + file.error().message;
    auto opened = zz::trust::unlock_sealed_signing_key(*file, with, now);
    return opened ? hex_of(opened->to_bytes()) : opened.error().text();
  }
};

TEST_F(SealedKeyTest, DerivesTheSameWrapKeyAsAnIndependentComputation) {
  zz::crypto::SecretArray<32> wrap_key;
  ASSERT_TRUE(zz::trust::derive_wrap_key(passphrase, bytes_of("vellari-salt-016"), wrap_key).has_value());
  EXPECT_EQ(hex_of(wrap_key.bytes()), "0d6acfef2c091a44830b6dae4605376df341f3322eed0bae3886f90c80722d80");
}

TEST_F(SealedKeyTest, OpensAKeySealedElsewhereToItsSeed) {
  auto file = zz::trust::read_sealed_signing_key(foreign_key_file);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  auto opened = zz::trust::unlock_sealed_signing_key(*file, passphrase, now);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(hex_of(opened->to_bytes()), foreign_seed);
  EXPECT_EQ(opened->verifying_key().to_hex(), foreign_public_key);
}

TEST_F(SealedKeyTest, EveryEnvelopeFailureGivesTheSameMessage) {
  struct Case {
    std::string name;
    std::string from;  // replaced once in the key file text
    std::string to;
    std::string passphrase;
  };
  const std::vector<Case> cases = {
      {"wrong passphrase", "", "", "correct horse battery stapler"},
      {"passphrase with a trailing space", "", "", passphrase + " "},
      {"one salt digit changed", R"("kdf_salt_hex":"7)", R"("kdf_salt_hex":"6)", passphrase},
      {"salt in upper case reads the same", "6c6c61", "6C6C61", ""},
      {"one ciphertext byte changed", "[252,", "[253,", passphrase},
      {"one nonce byte changed", "[64,", "[65,", passphrase},
      {"key id changed", "9b7e4d2c", "9b7e4d2d", passphrase},
      {"other context", "purpose:policy-signing-key", "purpose:policy-ruleset", passphrase},
      {"other version", R"("format_version":1)", R"("format_version":2)", passphrase},
      {"expired", R"("expires_at":null)", R"("expires_at":"2026-12-14T09:30:00Z")", passphrase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = foreign_key_file;
    if (!c.from.empty()) {
      const auto at = text.find(c.from);
      ASSERT_NE(at, std::string::npos);
      text.replace(at, c.from.size(), c.to);
    }
    if (c.passphrase.empty()) {
      EXPECT_EQ(unlock_text(text, passphrase), foreign_seed);
    } else {
      EXPECT_EQ(unlock_text(text, c.passphrase), unlock_failure);
    }
  }
}

TEST_F(SealedKeyTest, SealingTwiceGivesFreshEnvelopesThatBothOpen) {
  auto first = zz::trust::seal_signing_key(key, passphrase, salt, now);
  auto second = zz::trust::seal_signing_key(key, passphrase, salt, now);
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_NE(first->envelope_id, second->envelope_id);
  EXPECT_NE(first->key_id, second->key_id);
  EXPECT_NE(first->nonce, second->nonce);
  for (const auto* sealed : {&*first, &*second}) {
    EXPECT_EQ(sealed->created_at, now);
    EXPECT_FALSE(sealed->expires_at.has_value());
    EXPECT_EQ(sealed->associated_data, (std::vector<std::string>{"product:vellari", "purpose:policy-signing-key"}));
    EXPECT_EQ(sealed->ciphertext.size(), 48u);
    auto opened = zz::trust::open_signing_key(*sealed, passphrase, salt, now);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    EXPECT_EQ(opened->to_bytes(), key.to_bytes());
  }
}

TEST_F(SealedKeyTest, ANewKeyFileRoundTripsThroughItsText) {
  for (const std::string& secret : {passphrase, std::string()}) {
    SCOPED_TRACE(secret.empty() ? "empty passphrase" : "passphrase");
    auto file = zz::trust::make_sealed_signing_key(key, secret, now);
    ASSERT_TRUE(file.has_value()) << file.error().text();
    EXPECT_EQ(file->kdf_salt_hex.size(), 32u);
    EXPECT_EQ(file->kdf_salt_hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string text = zz::trust::sealed_signing_key_text(*file);
    EXPECT_TRUE(text.starts_with("{\n  \"kdf_salt_hex\": \"" + file->kdf_salt_hex +
                                 "\",\n  \"sealed\": {\n    \"format_version\": 1,\n"))
        << text;
    EXPECT_TRUE(text.ends_with("\n    ]\n  }\n}")) << text;
    EXPECT_EQ(text.find(hex_of(key.to_bytes())), std::string::npos);
    EXPECT_EQ(unlock_text(text, secret), hex_of(key.to_bytes()));
    EXPECT_EQ(unlock_text(text, secret + "x"), unlock_failure);
  }
}

TEST_F(SealedKeyTest, APlaintextOfAnyOtherLengthIsCorruptKeyMaterial) {
  zz::crypto::SecretArray<32> wrap_key;
  ASSERT_TRUE(zz::trust::derive_wrap_key(passphrase, salt, wrap_key).has_value());
  for (const std::size_t length : {std::size_t{0}, std::size_t{31}, std::size_t{33}}) {
    SCOPED_TRACE(length);
    const std::vector<std::uint8_t> material(length, 7);
    auto sealed = zz::crypto::seal(material, wrap_key.bytes(), tc::KeyId::generate(), now, std::nullopt,
                                       zz::trust::signing_key_associated_data());
    ASSERT_TRUE(sealed.has_value()) << sealed.error().text();
    auto opened = zz::trust::open_signing_key(*sealed, passphrase, salt, now);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().text(), "corrupt signing key material");
  }
}

TEST_F(SealedKeyTest, SaltTextsDecodeOrFailWithTheirMessages) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;  // hex of the decoded salt, or the error text
  };
  const std::vector<Case> cases = {
      {"lower case", "00ff10", "00ff10"},
      {"upper case", "ABCDEF", "abcdef"},
      {"surrounding white space", " \t00ff\r\n", "00ff"},
      {"no-break and ideographic spaces", "\xc2\xa0" "00ff" "\xe3\x80\x80", "00ff"},
      {"empty", "", ""},
      {"31 digits", std::string(31, 'a'), "invalid hex length: 31"},
      {"odd after trimming", " abc ", "invalid hex length: 3"},
      {"inner space", "00 ff0", "invalid hex"},
      {"not a digit", "00fg", "invalid hex"},
      {"sign", "+1", "invalid hex"},
      {"multi-byte character", "00\xc3\xa9", "invalid hex"},
      {"character split across pairs", "0\xc3\xa9" "0", "invalid hex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto salt_bytes = zz::trust::decode_salt(c.text);
    EXPECT_EQ(salt_bytes ? hex_of(*salt_bytes) : salt_bytes.error().text(), c.expected);
  }
}

TEST_F(SealedKeyTest, KeyDerivationRefusalsNameArgon2sReason) {
  struct Case {
    std::string name;
    std::string salt_hex;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"2-byte salt", "00ff", "passphrase key derivation failed: salt is too short"},
      {"7-byte salt", "00112233445566", "passphrase key derivation failed: salt is too short"},
      {"empty salt", "", "passphrase key derivation failed: salt is too short"},
      {"31 digits", std::string(31, '0'), "invalid hex length: 31"},
  };
  auto file = zz::trust::read_sealed_signing_key(foreign_key_file);
  ASSERT_TRUE(file.has_value()) << file.error().message;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SealedSigningKey changed = *file;
    changed.kdf_salt_hex = c.salt_hex;
    auto opened = zz::trust::unlock_sealed_signing_key(changed, passphrase, now);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().text(), c.expected);
  }
  auto sealed = zz::trust::seal_signing_key(key, passphrase, bytes_of("1234567"), now);
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error().text(), "passphrase key derivation failed: salt is too short");
}

TEST_F(SealedKeyTest, KeyFileReadingRefusesMissingParts) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no salt", R"({"sealed":{}})", "missing field `kdf_salt_hex`"},
      {"no envelope", R"({"kdf_salt_hex":"00"})", "missing field `sealed`"},
      {"salt twice", R"({"kdf_salt_hex":"00","kdf_salt_hex":"00","sealed":{}})", "duplicate field `kdf_salt_hex`"},
      {"other algorithm", [] {
         std::string text = foreign_key_file;
         text.replace(text.find("xchacha20-poly1305"), 18, "chacha20-poly1305");
         return text;
       }(),
       "unknown variant `chacha20-poly1305`, expected `xchacha20-poly1305`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = zz::trust::read_sealed_signing_key(c.text);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().message, c.expected);
  }
}

}  // namespace
