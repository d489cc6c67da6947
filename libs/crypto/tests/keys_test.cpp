/*
 * Exercises the Ed25519 types. SigningKey is rebuilt from a 32-byte seed or generated, gives its
 * VerifyingKey and produces Signature values; VerifyingKey is parsed from bytes or hex, verifies
 * messages and computes a fingerprint; Signature is parsed from and written to hex and JSON. Fixed
 * vectors pin the exact key and signature bytes, since a key signs the same message the same way
 * every time. The remaining tests pin what is accepted and the exact error kinds and texts for
 * rejected keys, signatures and hex strings.
 */
#include "crypto/keys.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tc = zz::contracts;
namespace json = zz::contracts::json;
using zz::crypto::Signature;
using zz::crypto::SigningKey;
using zz::crypto::VerifyingKey;
using zz::crypto::testing::hex_bytes;

namespace {

// One published vector: every field is hex except message, which holds the raw message bytes.
struct Rfc8032Vector {
  std::string name;
  std::string seed;
  std::string public_key;
  std::string message;
  std::string signature;
};

// RFC 8032 section 7.1, TEST 1 and TEST 2.
const std::vector<Rfc8032Vector> rfc8032_vectors = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "\x72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& vector : rfc8032_vectors) {
    SCOPED_TRACE(vector.name);
    // hex_bytes<32> turns the 64-digit seed into the 32-byte array that from_bytes takes.
    const SigningKey key = SigningKey::from_bytes(hex_bytes<32>(vector.seed));
    EXPECT_EQ(key.verifying_key().to_hex(), vector.public_key);
    const Signature signature = key.sign(vector.message);
    EXPECT_EQ(signature.to_hex(), vector.signature);
    EXPECT_TRUE(key.verifying_key().verify_bytes(vector.message, signature).has_value());
    // to_bytes gives back the seed itself, so a key survives a round trip through its bytes.
    EXPECT_EQ(key.to_bytes(), hex_bytes<32>(vector.seed));
  }
}

TEST(Ed25519, VerifyRefusesOtherMessageKeyOrSignature) {
  const SigningKey key = SigningKey::from_bytes(hex_bytes<32>(rfc8032_vectors[1].seed));
  const SigningKey other = SigningKey::from_bytes(hex_bytes<32>(rfc8032_vectors[0].seed));
  const Signature signature = key.sign("\x72");
  Signature flipped = signature;
  // Flipping one bit in the first half of the signature gives a different signature that must not
  // verify for the same message.
  flipped.bytes[10] ^= 0x01;

  // A refusal counts only if it carries both the SignatureVerification kind and this fixed text;
  // any other error fails the check.
  const auto failed = [](const std::expected<void, tc::CoreError>& r) {
    return !r.has_value() && r.error().kind() == tc::CoreErrorKind::SignatureVerification &&
           r.error().text() == "signature verification failed";
  };
  // Each call changes exactly one of message, key and signature from the valid triple.
  EXPECT_TRUE(failed(key.verifying_key().verify_bytes("\x73", signature)));
  EXPECT_TRUE(failed(other.verifying_key().verify_bytes("\x72", signature)));
  EXPECT_TRUE(failed(key.verifying_key().verify_bytes("\x72", flipped)));
}

TEST(Ed25519, GeneratedKeysDifferAndRoundTrip) {
  const SigningKey a = SigningKey::generate();
  const SigningKey b = SigningKey::generate();
  // Two generated keys must differ in both their seed and their public half.
  EXPECT_NE(a.to_bytes(), b.to_bytes());
  EXPECT_NE(a.verifying_key(), b.verifying_key());
  const SigningKey rebuilt = SigningKey::from_bytes(a.to_bytes());
  EXPECT_EQ(rebuilt.verifying_key(), a.verifying_key());
  // Equal signatures show that the rebuilt key signs exactly as the original does.
  EXPECT_EQ(rebuilt.sign("message"), a.sign("message"));
}

TEST(VerifyingKey, FromBytesAcceptsEveryDecompressiblePoint) {
  struct Case {
    std::string name;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"RFC 8032 key", rfc8032_vectors[0].public_key},
      // Small-order and torsion points decompress, so they are keys (weak
      // ones: see VerifyRefusesSignaturesUnderSmallOrderKey).
      {"neutral element", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"point of order 4 (y = 0)", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"point of order 2 (y = -1)", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = 3, outside the prime-order subgroup", "0300000000000000000000000000000000000000000000000000000000000000"},
      // Encodings that are not canonical still decompress.
      {"y = p + 1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"neutral element with the sign bit set", "0100000000000000000000000000000000000000000000000000000000000080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = VerifyingKey::from_bytes(hex_bytes<32>(c.hex));
    ASSERT_TRUE(key.has_value()) << key.error().text();
    // to_hex must give back exactly the bytes given, so non-canonical encodings such as y = p + 1
    // or a set sign bit are kept as written rather than reduced.
    EXPECT_EQ(key->to_hex(), c.hex);
  }
}

TEST(VerifyingKey, FromBytesRefusesNonPoints) {
  // Each of these encodings, the last with its top bit set, fails to decompress to a curve point.
  for (const std::string hex : {"0200000000000000000000000000000000000000000000000000000000000000",
                                "0700000000000000000000000000000000000000000000000000000000000000",
                                "0b00000000000000000000000000000000000000000000000000000000000080"}) {
    SCOPED_TRACE(hex);
    auto key = VerifyingKey::from_bytes(hex_bytes<32>(hex));
    ASSERT_FALSE(key.has_value());
    // A bad point is a Validation error whose text wraps the underlying decompression message.
    EXPECT_EQ(key.error().kind(), tc::CoreErrorKind::Validation);
    EXPECT_EQ(key.error().text(),
              "validation failed: invalid ed25519 public key: signature error: Cannot decompress Edwards point");
  }
}

TEST(VerifyingKey, FromHexTakesExactly64DigitsInEitherCase) {
  const std::string hex = rfc8032_vectors[0].public_key;
  std::string upper = hex;
  // Upper-casing every digit checks that from_hex accepts either case; to_hex below must still
  // give the original spelling.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const std::string& text : {hex, upper}) {
    auto key = VerifyingKey::from_hex(text);
    ASSERT_TRUE(key.has_value()) << key.error().text();
    EXPECT_EQ(key->to_hex(), hex);
  }
  using Kind = zz::crypto::KeyHexError::Kind;
  struct Case {
    std::string text;
    Kind kind;
    std::string error;
  };
  // Right length and valid digits, but the same bytes as the first non-point above, so only the
  // curve check can reject it.
  const std::string not_a_point = "02" + std::string(62, '0');
  // Length is counted in bytes and checked first: dropping one digit and adding a two-byte
  // character makes 65 bytes and WrongLength, while dropping two digits makes 64 bytes and reaches
  // the digit check as InvalidHex. Only well-formed hex reaches the curve check.
  const std::vector<Case> cases = {
      {hex + "ab", Kind::WrongLength, "expected a 64-character hex Ed25519 public key, got 66 characters"},
      {"", Kind::WrongLength, "expected a 64-character hex Ed25519 public key, got 0 characters"},
      // Length counts bytes, and nothing around the digits is trimmed.
      {hex.substr(1) + "\u00e9", Kind::WrongLength, "expected a 64-character hex Ed25519 public key, got 65 characters"},
      {" " + hex, Kind::WrongLength, "expected a 64-character hex Ed25519 public key, got 65 characters"},
      {hex.substr(2) + "\u00e9", Kind::InvalidHex, "invalid hex"},
      {"0x" + hex.substr(2), Kind::InvalidHex, "invalid hex"},
      {hex.substr(0, 30) + " " + hex.substr(31), Kind::InvalidHex, "invalid hex"},
      {not_a_point, Kind::NotACurvePoint,
       "validation failed: invalid ed25519 public key: signature error: Cannot decompress Edwards point"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = VerifyingKey::from_hex(c.text);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().kind(), c.kind);
    EXPECT_EQ(key.error().text(), c.error);
  }
}

TEST(VerifyingKey, VerifyRefusesSignaturesUnderSmallOrderKey) {
  // Under the neutral element as public key, R = [S]B satisfies the plain
  // verification equation for every message. Such forgeries must not pass.
  const auto neutral = VerifyingKey::from_bytes(hex_bytes<32>("01" + std::string(62, '0')));
  ASSERT_TRUE(neutral.has_value());
  Signature forged;
  // The same scalar 5 serves as S and as the multiplier for R = [5]B, so R equals [S]B.
  std::array<std::uint8_t, 32> scalar{};
  scalar[0] = 5;
  // The noclamp variant uses the scalar exactly as given, which keeps R equal to [S]B.
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(forged.bytes.data(), scalar.data()), 0);
  // The second 32 bytes of a signature hold S, so the forged signature is R followed by the
  // little-endian scalar 5.
  std::copy(scalar.begin(), scalar.end(), forged.bytes.begin() + 32);
  auto result = neutral->verify_bytes("any message", forged);
  // from_bytes accepted this key, so the refusal has to come from verify_bytes itself.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "signature verification failed");
}

TEST(VerifyingKey, FingerprintIsBlake3OfTheKeyBytes) {
  const auto key = VerifyingKey::from_bytes(hex_bytes<32>(rfc8032_vectors[0].public_key));
  ASSERT_TRUE(key.has_value());
  // Views the 32 key bytes as a string so that b3sum_of hashes exactly those bytes.
  const std::string raw(reinterpret_cast<const char*>(key->bytes().data()), key->bytes().size());
  EXPECT_EQ(key->fingerprint(), zz::crypto::testing::b3sum_of(raw));
  // 64 characters is the hex length of a 32-byte BLAKE3 digest.
  EXPECT_EQ(key->fingerprint().size(), 64U);
}

TEST(Signature, HexRoundTripInEitherCase) {
  const std::string hex = rfc8032_vectors[0].signature;
  auto parsed = Signature::from_hex(hex);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->to_hex(), hex);

  std::string upper = hex;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // The upper-case text must parse to the same bytes, and to_hex then writes the original
  // spelling.
  auto from_upper = Signature::from_hex(upper);
  ASSERT_TRUE(from_upper.has_value());
  EXPECT_EQ(*from_upper, *parsed);
  EXPECT_EQ(from_upper->to_hex(), hex);
}

TEST(Signature, ParseErrors) {
  const std::string good = rfc8032_vectors[0].signature;
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  // Length in bytes is checked first; after that, pairs are read left to right and the first bad
  // one sets the message, quoted with escapes. A two-byte character at offsets 8 and 9 fills one
  // pair and is quoted whole, while one at offsets 9 and 10 straddles two pairs and gives the
  // not-ASCII message instead. Whichever of a bad pair and a straddling character comes first
  // wins.
  const std::vector<Case> cases = {
      {"127 characters", good.substr(0, 127), "ed25519 signature must be 128 hex characters, got 127"},
      {"129 characters", good + "0", "ed25519 signature must be 128 hex characters, got 129"},
      {"empty", "", "ed25519 signature must be 128 hex characters, got 0"},
      // Length counts bytes: 128 characters, 129 bytes.
      {"length in bytes", good.substr(0, 127) + "\xc3\xa9", "ed25519 signature must be 128 hex characters, got 129"},
      {"g in the first pair", "g" + good.substr(1), "invalid hex in signature: \"g5\""},
      {"plus sign", good.substr(0, 10) + "+1" + good.substr(12), "invalid hex in signature: \"+1\""},
      {"space", good.substr(0, 4) + " 1" + good.substr(6), "invalid hex in signature: \" 1\""},
      {"quote escaped", good.substr(0, 4) + "\"1" + good.substr(6), "invalid hex in signature: \"\\\"1\""},
      // A two-byte character standing exactly on a pair is shown as the pair.
      {"whole character pair", good.substr(0, 8) + "\xc3\xa9" + good.substr(10), "invalid hex in signature: \"\xc3\xa9\""},
      // A character starting in the second half of a pair splits it.
      {"split character", good.substr(0, 9) + "\xc3\xa9" + good.substr(11), "signature is not ASCII"},
      // The first bad pair decides.
      {"bad pair before split", "zz" + good.substr(2, 7) + "\xc3\xa9" + good.substr(11), "invalid hex in signature: \"zz\""},
      {"split before bad pair", good.substr(0, 9) + "\xc3\xa9" + good.substr(11, 115) + "zz",
       "signature is not ASCII"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the table: every case that does not expect a length message must be exactly 128
    // bytes, so it really reaches the content checks.
    ASSERT_TRUE(c.text.size() == 128 || c.expected.starts_with("ed25519")) << c.text.size();
    auto parsed = Signature::from_hex(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind(), tc::CoreErrorKind::Validation);
    // Every parse failure is a Validation error whose text gains the "validation failed: " prefix.
    EXPECT_EQ(parsed.error().text(), "validation failed: " + c.expected);
  }
}

TEST(Signature, JsonCodec) {
  const std::string hex = rfc8032_vectors[0].signature;
  json::Document doc;
  // The vector's hex is valid, so the parsed signature is dereferenced without a check.
  const json::Value written = json::write(*Signature::from_hex(hex), doc.GetAllocator());
  ASSERT_TRUE(written.IsString());
  EXPECT_EQ(std::string(written.GetString()), hex);

  auto read = json::read<Signature>(written);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->to_hex(), hex);

  // JSON reading goes through the same parsing, so a four-character string gets the same length
  // message, prefix included.
  auto short_text = json::read<Signature>(json::Value("abcd"));
  ASSERT_FALSE(short_text.has_value());
  EXPECT_EQ(short_text.error().message, "validation failed: ed25519 signature must be 128 hex characters, got 4");

  // A non-string is refused before any parsing, with a type error rather than a validation error.
  auto number = json::read<Signature>(json::Value(5));
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error().message, "invalid type: integer `5`, expected a string");
}

}  // namespace
