/*
 * Tests signing and verifying JSON envelopes. sign_raw builds a RawSignedEnvelope from a JSON
 * payload, a signing key, a key id, a creation time and associated data, gives it a fresh envelope
 * id and signs signed_content, the canonical text of the fields other than the signature. verify
 * checks the format version, then the associated data against the expected list, then the
 * payload's canonical form, then the signature, then expiry; several tests break two of these at
 * once to pin that order. SignedEnvelope<T> pairs a raw envelope with a payload read through a
 * json Codec and keeps the raw payload, so a typed round trip still verifies.
 */
#include "crypto/signed_envelope.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "crypto/blake3.hpp"
#include "test_support.hpp"

namespace tc = zz::contracts;
namespace json = zz::contracts::json;
using zz::crypto::OwnedJson;
using zz::crypto::RawSignedEnvelope;
using zz::crypto::SignedEnvelope;
using zz::crypto::SigningKey;
using zz::crypto::testing::hex_bytes;

namespace {

// A small typed payload whose reader ignores unknown members.
struct Greeting {
  // The only member the typed reader looks for; anything else stays only in the raw envelope's
  // payload.
  std::string text;
};

}  // namespace

template <>
struct zz::contracts::json::Codec<Greeting> {
  static Read<Greeting> read(const Value& v) {
    // The struct name is used in error messages, and a payload without text fails with "missing
    // field `text`", as the typed test expects.
    const auto reader = ZZ_TRY(ObjectReader::open(v, "struct Greeting", {"text"}));
    return Greeting{ZZ_TRY(reader.required<std::string>("text"))};
  }
  // Writes only text, so a payload rebuilt from a Greeting loses any member the signer added; the
  // last test relies on this.
  static Value write(const Greeting& g, Allocator& alloc) { return ObjectBuilder(alloc).field("text", g.text).build(); }
};

namespace {

class SignedEnvelopeTest : public ::testing::Test {
 protected:
  // Fixed seeds make every signature reproducible; other_key gives a second, unrelated verifying
  // key for wrong-key checks.
  const SigningKey key = SigningKey::from_bytes(hex_bytes<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  const SigningKey other_key = SigningKey::from_bytes(hex_bytes<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
  const tc::KeyId key_id = *tc::KeyId::from_str("6f1c2a9e-1d3b-4c5a-8e7f-0a1b2c3d4e5f");
  const tc::Timestamp created = *tc::Timestamp::from_str("2024-05-01T12:00:00Z");
  // One hour after creation: the default verification time, which is not later than any expiry the
  // tests set.
  const tc::Timestamp now = created.saturating_add_seconds(3600);
  // An ordered list that verify compares with the expected list exactly, so order, count and every
  // character matter.
  const std::vector<std::string> aad = {"product:vellari", "purpose:policy-ruleset"};
  const std::string payload_text = R"({"name":"rules","count":3,"tags":["a","b"]})";

  // Callers must pass valid JSON: the parse result is dereferenced even after a failed
  // expectation.
  static OwnedJson payload(const std::string& text) {
    auto doc = json::parse(text);
    EXPECT_TRUE(doc.has_value()) << doc.error().message;
    return OwnedJson(std::move(*doc));
  }

  RawSignedEnvelope sign_text(const std::string& text) const {
    // Uses the fixture's key, key id, creation time and associated data, so only the payload
    // varies between calls.
    auto envelope = zz::crypto::sign_raw(payload(text), key, key_id, created, aad);
    EXPECT_TRUE(envelope.has_value()) << envelope.error().text();
    return std::move(*envelope);
  }

  // Signs the envelope as it now stands, as a signer setting the optional
  // fields would.
  void resign(RawSignedEnvelope& envelope) const {
    // signed_content covers the edited optional fields too, so the new signature matches the
    // envelope as it stands.
    auto message = zz::crypto::signed_content(envelope);
    ASSERT_TRUE(message.has_value()) << message.error().text();
    envelope.signature = key.sign(*message);
  }

  // "" on success, else the error's text.
  static std::string verify_text(const RawSignedEnvelope& envelope, const zz::crypto::VerifyingKey& key,
                                 const tc::Timestamp& at, const std::vector<std::string>& expected) {
    // The overload without a key checks against the fixture's own key, time and context.
    auto result = zz::crypto::verify(envelope, key, at, expected);
    // Success maps to "", so each test compares one string whether it expects success or a
    // particular error.
    return result ? std::string() : result.error().text();
  }
  std::string verify_text(const RawSignedEnvelope& envelope) const {
    return verify_text(envelope, key.verifying_key(), now, aad);
  }

  static std::string to_text(const RawSignedEnvelope& envelope) {
    json::Document doc;
    // Going through pretty-printed text makes the round trip tests read real JSON, not the
    // in-memory value.
    return json::write_pretty(json::write(envelope, doc.GetAllocator()));
  }
  static json::Read<RawSignedEnvelope> from_text(const std::string& text) {
    auto doc = json::parse(text);
    // Parse errors and read errors come back through the same Read type.
    if (!doc) return std::unexpected(doc.error());
    return json::read<RawSignedEnvelope>(*doc);
  }
};

TEST_F(SignedEnvelopeTest, SignsTheCanonicalBytesOfTheEightFields) {
  RawSignedEnvelope envelope{
      .envelope_id = *tc::EnvelopeId::from_str("1b4e28ba-2fa1-4d2b-883f-0016d3cca427"),
      .key_id = key_id,
      .created_at = created,
      .expires_at = std::nullopt,
      .associated_data = aad,
      .payload = payload("{\"b\":[1,\"xe\xcc\x81\"],\"a\":null}"),
      .previous_hash = std::nullopt,
      .signature = {},
  };
  // The signed form sorts members by name, has no whitespace, includes format_version though it
  // was not set here, and writes absent optional fields as null rather than leaving them out.
  const std::string head =
      R"({"associated_data":["product:vellari","purpose:policy-ruleset"],"created_at":"2024-05-01T12:00:00Z",)"
      R"("envelope_id":"1b4e28ba-2fa1-4d2b-883f-0016d3cca427",)";
  // The payload is sorted as well, "a" before "b", and the three-byte escape sequence given in the
  // input string comes out as a two-byte one, so strings are rewritten into one normalised form
  // before signing.
  const std::string middle = R"("format_version":1,"key_id":"6f1c2a9e-1d3b-4c5a-8e7f-0a1b2c3d4e5f",)"
                             "\"payload\":{\"a\":null,\"b\":[1,\"x\xc3\xa9\"]},";
  auto content = zz::crypto::signed_content(envelope);
  ASSERT_TRUE(content.has_value()) << content.error().text();
  EXPECT_EQ(*content, head + R"("expires_at":null,)" + middle + R"("previous_hash":null})");

  // Once set, the optional fields appear with their values in the same sorted places.
  envelope.expires_at = *tc::Timestamp::from_str("2024-06-01T00:00:00Z");
  envelope.previous_hash = zz::crypto::blake3_hash("previous");
  content = zz::crypto::signed_content(envelope);
  ASSERT_TRUE(content.has_value()) << content.error().text();
  EXPECT_EQ(*content, head + R"("expires_at":"2024-06-01T00:00:00Z",)" + middle + R"("previous_hash":")" +
                          envelope.previous_hash->to_string() + "\"}");
}

TEST_F(SignedEnvelopeTest, SignProducesAFreshVerifiableEnvelope) {
  const RawSignedEnvelope first = sign_text(payload_text);
  const RawSignedEnvelope second = sign_text(payload_text);
  EXPECT_EQ(first.format_version, 1);
  EXPECT_EQ(first.key_id, key_id);
  EXPECT_EQ(first.created_at, created);
  EXPECT_EQ(first.associated_data, aad);
  EXPECT_FALSE(first.expires_at.has_value());
  EXPECT_FALSE(first.previous_hash.has_value());
  // The signature equals a direct signature of signed_content, so sign_raw signs exactly that text
  // and nothing more.
  EXPECT_EQ(first.signature, key.sign(*zz::crypto::signed_content(first)));

  // Each call draws a new envelope id, and since the id is signed, the two signatures differ too.
  EXPECT_NE(first.envelope_id, second.envelope_id);
  EXPECT_NE(first.signature, second.signature);
  EXPECT_EQ(verify_text(first), "");
  EXPECT_EQ(verify_text(second), "");
  // A valid signature checked under the wrong key fails like a tampered one.
  EXPECT_EQ(verify_text(first, other_key.verifying_key(), now, aad), "signature verification failed");
}

TEST_F(SignedEnvelopeTest, TamperingWithAnySignedFieldIsDetected) {
  struct Case {
    std::string name;
    std::function<void(RawSignedEnvelope&)> tamper;
    std::string expected;
  };
  const std::string bad_signature = "signature verification failed";
  // Each case changes one field of a copy; a version change fails its own check before the
  // signature is looked at, and every other change breaks the signature.
  const std::vector<Case> cases = {
      {"format_version 2", [](RawSignedEnvelope& e) { e.format_version = 2; },
       "unsupported contract version: 2 (supported 1..=1)"},
      {"format_version 0", [](RawSignedEnvelope& e) { e.format_version = 0; },
       "unsupported contract version: 0 (supported 1..=1)"},
      {"envelope_id", [](RawSignedEnvelope& e) { e.envelope_id = tc::EnvelopeId::generate(); }, bad_signature},
      {"key_id", [](RawSignedEnvelope& e) { e.key_id = tc::KeyId::generate(); }, bad_signature},
      {"created_at", [](RawSignedEnvelope& e) { e.created_at = e.created_at.saturating_add_seconds(1); },
       bad_signature},
      {"expires_at null to a later instant",
       [this](RawSignedEnvelope& e) { e.expires_at = now.saturating_add_seconds(86400); }, bad_signature},
      {"associated_data order",
       [](RawSignedEnvelope& e) { std::reverse(e.associated_data.begin(), e.associated_data.end()); },
       bad_signature},
      {"associated_data extra string", [](RawSignedEnvelope& e) { e.associated_data.push_back("scope:x"); },
       bad_signature},
      {"payload member value", [](RawSignedEnvelope& e) { e.payload.value()["count"].SetInt(4); }, bad_signature},
      {"payload extra member",
       [](RawSignedEnvelope& e) { e.payload.value().AddMember("extra", 1, e.payload.allocator()); }, bad_signature},
      {"previous_hash null to a hash",
       [](RawSignedEnvelope& e) { e.previous_hash = zz::crypto::blake3_hash("x"); }, bad_signature},
      {"signature bit", [](RawSignedEnvelope& e) { e.signature.bytes[63] ^= 0x01; }, bad_signature},
  };
  const RawSignedEnvelope original = sign_text(payload_text);
  ASSERT_EQ(verify_text(original), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy of the signed original, so edits never add up between
    // cases.
    RawSignedEnvelope tampered = original;
    c.tamper(tampered);
    // Expect the tampered context so that only the signature can object.
    EXPECT_EQ(verify_text(tampered, key.verifying_key(), now, tampered.associated_data), c.expected);
  }
  EXPECT_EQ(verify_text(original), "") << "the copies must not share the payload";
}

TEST_F(SignedEnvelopeTest, AssociatedDataIsComparedBeforeAnySignatureWork) {
  RawSignedEnvelope envelope = sign_text(payload_text);
  // The signature is broken on purpose, so a context error below can only come from that check
  // running before the signature check.
  envelope.signature.bytes[0] ^= 0xFF;
  const std::string mismatch = "validation failed: envelope associated data does not match the expected context";
  // Each list differs from the signed one by order, count, a repeated entry, a trailing space, one
  // changed value or being empty.
  const std::vector<std::vector<std::string>> expected_lists = {
      {"purpose:policy-ruleset", "product:vellari"},
      {"product:vellari"},
      {"product:vellari", "purpose:policy-ruleset", "purpose:policy-ruleset"},
      {"product:vellari", "purpose:policy-ruleset "},
      {"product:vellari", "purpose:policy-bundle"},
      {},
  };
  for (const auto& expected : expected_lists) {
    SCOPED_TRACE(::testing::PrintToString(expected));
    EXPECT_EQ(verify_text(envelope, key.verifying_key(), now, expected), mismatch);
  }
  // The version is checked even before the context.
  envelope.format_version = 2;
  EXPECT_EQ(verify_text(envelope, key.verifying_key(), now, expected_lists[0]),
            "unsupported contract version: 2 (supported 1..=1)");
}

TEST_F(SignedEnvelopeTest, ExpiryIsStrictAndComesAfterTheSignature) {
  const tc::Timestamp expiry = *tc::Timestamp::from_str("2024-05-01T13:00:00Z");
  RawSignedEnvelope envelope = sign_text(payload_text);
  envelope.expires_at = expiry;
  // Setting expires_at after signing would break the signature, so the envelope is signed again.
  resign(envelope);

  struct Case {
    std::string name;
    tc::Timestamp at;
    std::string expected;
  };
  // The expiry instant itself still passes and one nanosecond later fails, so expiry is strict;
  // created_at is not compared with the verification time, so a time a day before creation passes.
  const std::vector<Case> cases = {
      {"one second before", expiry.saturating_add_seconds(-1), ""},
      {"at the expiry instant", expiry, ""},
      {"one nanosecond after", tc::Timestamp::from_unix(expiry.unix_seconds(), 1),
       "envelope expired at 2024-05-01T13:00:00Z"},
      {"one second after", expiry.saturating_add_seconds(1), "envelope expired at 2024-05-01T13:00:00Z"},
      {"created_at is not compared", created.saturating_add_seconds(-86400), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_text(envelope, key.verifying_key(), c.at, aad), c.expected);
  }
  // Expiry has its own error kind besides the message.
  auto expired = zz::crypto::verify(envelope, key.verifying_key(), expiry.saturating_add_seconds(1), aad);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().kind(), tc::CoreErrorKind::EnvelopeExpired);

  // With the signature also broken, the expired envelope reports the signature failure, so the
  // signature is checked before expiry.
  envelope.signature.bytes[5] ^= 0x10;
  EXPECT_EQ(verify_text(envelope, key.verifying_key(), expiry.saturating_add_seconds(1), aad),
            "signature verification failed");
}

TEST_F(SignedEnvelopeTest, FloatingPointPayloadIsRefusedWithItsPath) {
  const std::string refusal =
      "canonical serialization failed: floating-point number at payload.limits.1 cannot be canonicalised; use an "
      "integer or a decimal string in signed contracts";
  // The path payload.limits.1 names the member limits and index 1 inside it, where the 2.5 sits.
  auto signed_envelope = zz::crypto::sign_raw(payload(R"({"limits":[1,2.5]})"), key, key_id, created, aad);
  ASSERT_FALSE(signed_envelope.has_value());
  EXPECT_EQ(signed_envelope.error().text(), refusal);

  // Received with such a payload: the earlier checks still come first.
  RawSignedEnvelope received = sign_text(payload_text);
  // Swapping the payload after signing leaves an envelope that canonicalisation or the signature
  // must reject.
  received.payload = payload(R"({"limits":[1,2.5]})");
  // With the right context, the canonical-form error comes ahead of the signature check.
  EXPECT_EQ(verify_text(received), refusal);
  // With a wrong context, the context error comes first.
  EXPECT_EQ(verify_text(received, key.verifying_key(), now, {"product:vellari"}),
            "validation failed: envelope associated data does not match the expected context");
}

TEST_F(SignedEnvelopeTest, JsonFormHasTheDocumentedFieldOrderAndRoundTrips) {
  RawSignedEnvelope envelope = sign_text(payload_text);
  json::Document doc;
  const json::Value written = json::write(envelope, doc.GetAllocator());
  std::vector<std::string> names;
  // Member names are listed in the order written, which differs from the sorted order of the
  // signed form.
  for (const auto& member : written.GetObject()) names.emplace_back(member.name.GetString());
  EXPECT_EQ(names, (std::vector<std::string>{"format_version", "envelope_id", "key_id", "created_at", "expires_at",
                                             "associated_data", "payload", "previous_hash", "signature"}));
  EXPECT_TRUE(written["expires_at"].IsNull());
  EXPECT_TRUE(written["previous_hash"].IsNull());
  // The signature is written as its hex string.
  EXPECT_EQ(std::string(written["signature"].GetString()), envelope.signature.to_hex());

  envelope.expires_at = now;
  envelope.previous_hash = zz::crypto::blake3_hash("previous");
  // Sets both optional fields and signs again so the round trip also covers non-null values.
  resign(envelope);
  auto read = from_text(to_text(envelope));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->envelope_id, envelope.envelope_id);
  EXPECT_EQ(read->expires_at, envelope.expires_at);
  EXPECT_EQ(read->previous_hash, envelope.previous_hash);
  EXPECT_EQ(read->signature, envelope.signature);
  // Writing the reread envelope gives the same text, so reading loses and adds nothing.
  EXPECT_EQ(to_text(*read), to_text(envelope));
  EXPECT_EQ(verify_text(*read), "");
}

TEST_F(SignedEnvelopeTest, ReadingRefusesMissingRepeatedAndMalformedFields) {
  const RawSignedEnvelope envelope = sign_text(payload_text);
  json::Document doc;
  json::Value written = json::write(envelope, doc.GetAllocator());

  // Optional fields may be absent; unknown fields are ignored.
  {
    // A deep copy in doc's allocator, so each case edits its own value and written stays intact.
    json::Value copy(written, doc.GetAllocator());
    copy.RemoveMember("expires_at");
    copy.RemoveMember("previous_hash");
    // The unknown member is not part of the signed form, so the envelope still verifies below.
    copy.AddMember("comment", "ignored", doc.GetAllocator());
    auto read = json::read<RawSignedEnvelope>(copy);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_FALSE(read->expires_at.has_value());
    EXPECT_FALSE(read->previous_hash.has_value());
    EXPECT_EQ(verify_text(*read), "");
  }

  // Every required field; expires_at and previous_hash are left out because they may be absent.
  for (const char* field :
       {"format_version", "envelope_id", "key_id", "created_at", "associated_data", "payload", "signature"}) {
    SCOPED_TRACE(field);
    json::Value copy(written, doc.GetAllocator());
    copy.RemoveMember(field);
    auto read = json::read<RawSignedEnvelope>(copy);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, std::string("missing field `") + field + "`");
  }

  struct Case {
    std::string name;
    std::function<void(json::Value&)> change;
    std::string expected;
  };
  const std::string hex = envelope.signature.to_hex();
  const std::vector<Case> cases = {
      {"repeated field",
       [&](json::Value& v) { v.AddMember("key_id", json::Value(written["key_id"], doc.GetAllocator()), doc.GetAllocator()); },
       "duplicate field `key_id`"},
      {"short signature",
       [&](json::Value& v) { v["signature"] = json::string_value(hex.substr(0, 127), doc.GetAllocator()); },
       "validation failed: ed25519 signature must be 128 hex characters, got 127"},
      {"signature with a bad pair",
       [&](json::Value& v) { v["signature"] = json::string_value("x" + hex.substr(1), doc.GetAllocator()); },
       "validation failed: invalid hex in signature: \"x" + hex.substr(1, 1) + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value copy(written, doc.GetAllocator());
    c.change(copy);
    auto read = json::read<RawSignedEnvelope>(copy);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c.expected);
  }
}

TEST_F(SignedEnvelopeTest, SignatureLetterCaseDoesNotMatter) {
  const RawSignedEnvelope envelope = sign_text(payload_text);
  json::Document doc;
  json::Value written = json::write(envelope, doc.GetAllocator());
  std::string upper = envelope.signature.to_hex();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // Guards against a signature whose hex has no letters, which would make the case change nothing.
  ASSERT_NE(upper, envelope.signature.to_hex());
  written["signature"] = json::string_value(upper, doc.GetAllocator());
  auto read = json::read<RawSignedEnvelope>(written);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->signature, envelope.signature);
  EXPECT_EQ(verify_text(*read), "");
}

TEST_F(SignedEnvelopeTest, TypedEnvelopeSignsAndReadsItsPayload) {
  // Typed signing takes the Greeting itself, and payload() gives it back.
  auto envelope = zz::crypto::sign(Greeting{"hello"}, key, key_id, created, aad);
  ASSERT_TRUE(envelope.has_value()) << envelope.error().text();
  EXPECT_EQ(envelope->payload().text, "hello");
  EXPECT_TRUE(zz::crypto::verify(*envelope, key.verifying_key(), now, aad).has_value());

  json::Document doc;
  const std::string text = json::write_pretty(json::write(*envelope, doc.GetAllocator()));
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.has_value());
  auto read = json::read<SignedEnvelope<Greeting>>(*parsed);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->payload().text, "hello");
  EXPECT_TRUE(zz::crypto::verify(*read, key.verifying_key(), now, aad).has_value());

  // A payload that is not a Greeting fails the typed read only.
  RawSignedEnvelope raw = sign_text(R"({"greeting":"hello"})");
  EXPECT_EQ(verify_text(raw), "");
  // from_raw runs Greeting's Codec read, which needs text.
  auto typed = SignedEnvelope<Greeting>::from_raw(raw);
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error().message, "missing field `text`");
}

TEST_F(SignedEnvelopeTest, VerifiesThePayloadAsReceivedNotAsRetyped) {
  // The signer's payload carries a member this reader does not know.
  const RawSignedEnvelope sent = sign_text(R"({"text":"hello","extra":{"since":2}})");
  const std::string document = to_text(sent);

  // Two-phase read: raw envelope, verify, then the typed payload.
  auto raw = from_text(document);
  ASSERT_TRUE(raw.has_value()) << raw.error().message;
  ASSERT_EQ(verify_text(*raw), "");
  // The typed payload is read only after the raw envelope has verified.
  auto typed = SignedEnvelope<Greeting>::from_raw(std::move(*raw));
  ASSERT_TRUE(typed.has_value()) << typed.error().message;
  EXPECT_EQ(typed->payload().text, "hello");

  // Writing the typed envelope back keeps the member, so it still verifies.
  json::Document doc;
  // Writing the typed envelope uses the stored raw payload, not Greeting's Codec output, which is
  // why extra survives.
  auto reread = from_text(json::write_pretty(json::write(*typed, doc.GetAllocator())));
  ASSERT_TRUE(reread.has_value()) << reread.error().message;
  EXPECT_TRUE(reread->payload.value().HasMember("extra"));
  EXPECT_EQ(verify_text(*reread), "");

  // Whereas the typed record re-serialised is not what was signed.
  RawSignedEnvelope retyped = typed->raw();
  // Greeting's own write drops extra, so the signed content changes and the signature no longer
  // matches.
  retyped.payload = OwnedJson(json::write(typed->payload(), doc.GetAllocator()));
  EXPECT_EQ(verify_text(retyped), "signature verification failed");
}

}  // namespace
