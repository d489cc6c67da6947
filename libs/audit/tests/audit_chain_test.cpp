/*
 * Tests how an audit chain appends and signs events, how a signed event is stored as JSON, and how
 * verify_audit_log finds the first broken place in a stored log. Each append links the event to
 * the blake3 hash of the previous event's canonical bytes and signs those same bytes with a key
 * built from a fixed seed. The verify cases change one thing at a time and check the exact
 * message. Those messages show that an entry's sequence and signature are checked before its link,
 * and the chain head before the counter.
 */
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audit/audit_chain.hpp"
#include "audit_test_support.hpp"
#include "crypto/blake3.hpp"

namespace {

using namespace zz::audit;
using audit_test::at;
using audit_test::fixed_event;
using zz::crypto::SigningKey;
namespace json = zz::contracts::json;

// Used to check that appending at the top of the counter stays at the maximum instead of wrapping
// to zero.
constexpr std::uint64_t max_sequence = std::numeric_limits<std::uint64_t>::max();

// Builds a deterministic signing key from a 32-byte seed with every byte set to fill; seed 7 is
// the fixture key and seed 9 a foreign one.
SigningKey key_from(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return SigningKey::from_bytes(seed);
}

// Chain heads and links are this hash of the canonical bytes. The shown canonical_event_bytes
// never returns an error, so the dereference holds.
ContentHash hash_of(const AuditEvent& event) { return zz::crypto::blake3_hash(*canonical_event_bytes(event)); }

// Actor, target, category and time are the same on every call and only the action varies, yet each
// call still draws a new event id.
AuditEvent event_with_action(const std::string& action) {
  return AuditEvent::create(zz::contracts::vellari_product(), Actor{ActorType::User, "op", std::nullopt},
                            Target{"consent", "c-1"}, action, AuditResult::Success, AuditCategory::Privacy,
                            at("2025-03-01T12:00:00Z"));
}

// Each test starts from an empty chain and the seed-7 key. build_log appends events named
// labs.step.1 upward and keeps their signed records.
class AuditChainTest : public ::testing::Test {
 protected:
  // Appends `count` events to `chain` and returns the signed records.
  std::vector<SignedAuditEvent> build_log(int count) {
    std::vector<SignedAuditEvent> log;
    for (int i = 0; i < count; ++i) {
      auto signed_event = chain.append(event_with_action("labs.step." + std::to_string(i + 1)), key);
      EXPECT_TRUE(signed_event.has_value());
      log.push_back(*signed_event);
    }
    return log;
  }

  SigningKey key = key_from(7);
  AuditChain chain;
};

// The first record gets sequence 1 and no link and keeps the event otherwise unchanged; both the
// head and the signature cover its canonical bytes.
TEST_F(AuditChainTest, FirstAppendStartsTheChain) {
  const AuditEvent event = fixed_event();
  auto first = chain.append(event, key);
  ASSERT_TRUE(first.has_value()) << first.error().text();

  EXPECT_EQ(first->sequence, 1u);
  EXPECT_FALSE(first->event.previous_event_hash.has_value());
  EXPECT_EQ(first->event, event);
  const std::string bytes = *canonical_event_bytes(first->event);
  EXPECT_EQ(chain.sequence, 1u);
  EXPECT_EQ(chain.head, zz::crypto::blake3_hash(bytes));
  EXPECT_TRUE(key.verifying_key().verify_bytes(bytes, first->signature).has_value());
}

TEST_F(AuditChainTest, SecondAppendLinksToTheFirstHead) {
  ASSERT_TRUE(chain.append(fixed_event(), key).has_value());
  const std::string first_head = chain.head->to_string();

  auto second = chain.append(event_with_action("labs.consent.granted"), key);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->sequence, 2u);
  ASSERT_TRUE(second->event.previous_event_hash.has_value());
  EXPECT_EQ(second->event.previous_event_hash->to_string(), first_head);
  EXPECT_EQ(chain.sequence, 2u);
  EXPECT_EQ(chain.head, hash_of(second->event));
}

// Trace of the cases: stored counter 7 with a head appends as 8, linking to that head. Counter 5
// without a head is read as a fresh chain, giving sequence 1 and no link. At the maximum the
// sequence stays at the maximum. The stale link set on the event shows that append replaces any
// link the caller supplied.
TEST_F(AuditChainTest, StartingPositionDecidesTheSequence) {
  const ContentHash some_head = hash_of(fixed_event());
  struct Case {
    const char* name;
    std::uint64_t stored_sequence;
    std::optional<ContentHash> stored_head;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"fresh", 0, std::nullopt, 1},
      {"null head with counter 5", 5, std::nullopt, 1},
      {"ordinary", 7, some_head, 8},
      {"saturated", max_sequence, some_head, max_sequence},
      {"one below saturation", max_sequence - 1, some_head, max_sequence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the stored form and a raw position must read a missing head as the empty chain.
    for (AuditChain position : {AuditChain::from_stored(c.stored_sequence, c.stored_head),
                                AuditChain{c.stored_sequence, c.stored_head}}) {
      AuditEvent event = fixed_event();
      event.previous_event_hash = zz::crypto::blake3_hash(std::string_view("stale"));
      auto appended = position.append(event, key);
      ASSERT_TRUE(appended.has_value());
      EXPECT_EQ(appended->sequence, c.expected);
      EXPECT_EQ(position.sequence, c.expected);
      EXPECT_EQ(appended->event.previous_event_hash, c.stored_head);
      EXPECT_EQ(position.head, hash_of(appended->event));
    }
  }
}

// A counter without a head becomes the default chain, while a counter with a head is kept as
// given.
TEST_F(AuditChainTest, FromStoredDropsACounterWithoutHead) {
  EXPECT_EQ(AuditChain::from_stored(5, std::nullopt), AuditChain{});
  const ContentHash head = hash_of(fixed_event());
  EXPECT_EQ(AuditChain::from_stored(5, head), (AuditChain{5, head}));
}

// Changing the second record's action breaks its signature and the third record's link. The
// verifier reports entry 2, counting from 1, and stops there with the signature message.
TEST_F(AuditChainTest, TamperingBreaksSignatureAndNextLink) {
  std::vector<SignedAuditEvent> log = build_log(3);
  log[1].event.action = "labs.step.forged";

  const std::string bytes = *canonical_event_bytes(log[1].event);
  auto verified = key.verifying_key().verify_bytes(bytes, log[1].signature);
  ASSERT_FALSE(verified.has_value());
  EXPECT_EQ(verified.error().text(), "signature verification failed");
  EXPECT_NE(log[2].event.previous_event_hash, zz::crypto::blake3_hash(bytes));

  auto report = verify_audit_log(log, key.verifying_key(), chain.sequence, chain.head);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), "audit log entry 2: signature verification failed");
}

// The two events differ only by event id, so their heads differ. Copying a's id into b makes the
// canonical bytes, and so the heads, equal.
TEST_F(AuditChainTest, IdenticalContentGivesDifferentHashes) {
  const AuditEvent a = event_with_action("labs.flag.updated");
  AuditEvent b = event_with_action("labs.flag.updated");
  AuditChain chain_a;
  AuditChain chain_b;
  ASSERT_TRUE(chain_a.append(a, key).has_value());
  ASSERT_TRUE(chain_b.append(b, key).has_value());
  EXPECT_NE(chain_a.head, chain_b.head);

  // Only the event id told them apart.
  b.event_id = a.event_id;
  AuditChain chain_c;
  ASSERT_TRUE(chain_c.append(b, key).has_value());
  EXPECT_EQ(chain_a.head, chain_c.head);
}

// Cross-checks the head against the b3sum tool run on the same bytes written to a temporary file.
// Its output is 64 hex digits plus a newline, hence 65 characters; if the tool is absent the
// digest stays empty and the size check fails.
TEST_F(AuditChainTest, HeadMatchesExternalBlake3OfCanonicalBytes) {
  auto signed_event = chain.append(fixed_event(), key);
  ASSERT_TRUE(signed_event.has_value());
  const std::string bytes = *canonical_event_bytes(signed_event->event);

  const auto path = std::filesystem::temp_directory_path() /
                    ("zz-audit-" + signed_event->event.event_id.to_string() + ".json");
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::string digest;
  if (FILE* pipe = ::popen(("b3sum --no-names '" + path.string() + "'").c_str(), "r")) {
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) digest += buffer;
    ::pclose(pipe);
  }
  std::filesystem::remove(path);

  ASSERT_EQ(digest.size(), 65u) << digest;
  EXPECT_EQ(chain.head->to_string(), "blake3:" + digest.substr(0, 64));
}

TEST(SignedAuditEventJson, WritesThreeMembersInOrder) {
  const SigningKey key = key_from(7);
  AuditChain chain;
  auto signed_event = chain.append(fixed_event(), key);
  ASSERT_TRUE(signed_event.has_value());
  EXPECT_EQ(audit_test::write_text(*signed_event), R"({"event":)" + audit_test::write_text(fixed_event()) +
                                                       R"(,"sequence":1,"signature":")" +
                                                       signed_event->signature.to_hex() + R"("})");
}

TEST(SignedAuditEventJson, RefusesIncompleteRecords) {
  const SigningKey key = key_from(7);
  AuditChain chain;
  auto signed_event = chain.append(fixed_event(), key);
  ASSERT_TRUE(signed_event.has_value());
  // Each row names a member, its replacement JSON or null to remove it, and the expected error;
  // the signature row gives 3 hex characters where 128 are required.
  const char* cases[][3] = {
      {"event", nullptr, "missing field `event`"},
      {"sequence", nullptr, "missing field `sequence`"},
      {"signature", nullptr, "missing field `signature`"},
      {"sequence", "-1", "invalid value: integer `-1`, expected u64"},
      {"signature", R"("abc")", "validation failed: ed25519 signature must be 128 hex characters, got 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c[0]) + " = " + (c[1] ? c[1] : "removed"));
    json::Document doc;
    doc.CopyFrom(json::write(*signed_event, doc.GetAllocator()), doc.GetAllocator());
    doc.RemoveMember(c[0]);
    if (c[1] != nullptr) {
      auto replacement = json::parse(c[1]);
      ASSERT_TRUE(replacement.has_value());
      // AddMember appends, so the replaced member now comes last, and reading must not depend on
      // member order.
      doc.AddMember(rapidjson::StringRef(c[0]), json::Value(*replacement, doc.GetAllocator()), doc.GetAllocator());
    }
    auto read = json::read<SignedAuditEvent>(doc);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message, c[2]);
  }
}

// A stored log, its chain position, and the ways an auditor finds it broken.
class AuditLogVerifyTest : public AuditChainTest {
 protected:
  // Three appended events leave the chain at sequence 3, with the head equal to the third event's
  // hash.
  void SetUp() override { log = build_log(3); }

  std::string head_text(std::size_t index) const { return hash_of(log[index].event).to_string(); }

  std::vector<SignedAuditEvent> log;
};

// An empty log with no head passes whatever the counter, as the 5 shows, matching from_stored,
// which drops a counter that has no head.
TEST_F(AuditLogVerifyTest, IntactLogPasses) {
  EXPECT_TRUE(verify_audit_log(log, key.verifying_key(), chain.sequence, chain.head).has_value());
  EXPECT_TRUE(verify_audit_log({}, key.verifying_key(), 0, std::nullopt).has_value());
  EXPECT_TRUE(verify_audit_log({}, key.verifying_key(), 5, std::nullopt).has_value());
}

// Messages count entries from 1 and give the stored value first, then the value the log implies.
TEST_F(AuditLogVerifyTest, NamesTheFirstBrokenPlace) {
  const std::string first = head_text(0);
  const std::string second = head_text(1);
  const std::string third = head_text(2);
  AuditChain other_chain;
  const SigningKey other_key = key_from(9);
  // The foreign record comes from a fresh chain, so it signs the event without a link and with
  // another key.
  auto foreign = other_chain.append(log[1].event, other_key);
  ASSERT_TRUE(foreign.has_value());

  struct Case {
    const char* name;
    std::vector<SignedAuditEvent> log;
    std::uint64_t chain_sequence;
    std::optional<ContentHash> chain_head;
    std::string message;
  };
  std::vector<Case> cases;
  // With the second record gone, the third sits at position 2 with sequence 3, and the sequence
  // check fires before its link to the missing record is compared.
  cases.push_back({"entry removed", {log[0], log[2]}, 3, chain.head, "audit log entry 2: sequence 3, expected 2"});
  {
    // Renumbered after swapping: sequences are not signed, so only the link shows it.
    std::vector<SignedAuditEvent> swapped{log[0], log[2], log[1]};
    swapped[1].sequence = 2;
    swapped[2].sequence = 3;
    cases.push_back({"entries swapped and renumbered", swapped, 3, chain.head,
                     "audit log entry 2: previous_event_hash " + second + ", expected " + first});
  }
  {
    std::vector<SignedAuditEvent> resigned = log;
    resigned[1].signature = foreign->signature;
    cases.push_back(
        {"signed by another key", resigned, 3, chain.head, "audit log entry 2: signature verification failed"});
  }
  {
    // Adding a link to the first event changes its canonical bytes, so its signature fails and is
    // reported before the link itself is compared.
    std::vector<SignedAuditEvent> unlinked = log;
    unlinked[0].event.previous_event_hash = hash_of(log[2].event);
    cases.push_back({"first event given a link", unlinked, 3, chain.head,
                     "audit log entry 1: signature verification failed"});
  }
  // Without the last record the log implies head second, and its two entries also disagree with
  // the stored counter 3; the head is reported, so it is checked first.
  cases.push_back({"last event dropped", {log[0], log[1]}, 3, chain.head,
                   "chain_head " + third + ", expected " + second});
  cases.push_back({"stale head", log, 3, hash_of(log[1].event), "chain_head " + second + ", expected " + third});
  cases.push_back({"head lost", log, 3, std::nullopt, "chain_head absent, expected " + third});
  cases.push_back({"counter ahead", log, 4, chain.head, "chain_sequence 4, expected 3"});
  // An empty log implies no head, so any stored head is reported against absent.
  cases.push_back({"head without log", {}, 0, chain.head, "chain_head " + third + ", expected absent"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = verify_audit_log(c.log, key.verifying_key(), c.chain_sequence, c.chain_head);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), c.message);
  }
}

TEST_F(AuditLogVerifyTest, StoredTextAloneVerifies) {
  // A member that canonical form composes (e followed by U+0301) must still
  // verify after a trip through the stored text.
  AuditEvent rich = event_with_action("labs.consent.revoked");
  rich.correlation_id = "cafe\u0301";
  rich.metadata_encrypted = std::vector<std::uint8_t>{0, 1, 2, 255};
  // The time carries nine fraction digits, which the RFC 3339 text must keep for the re-read event
  // to hash the same.
  rich.redaction_markers = {RedactionMarker{"actor.actor_id", RedactionReason::PersonalData, std::nullopt,
                                            at("2025-03-02T00:00:00.123456789Z"), std::nullopt}};
  auto appended = chain.append(rich, key);
  ASSERT_TRUE(appended.has_value());
  log.push_back(*appended);
  // Three events from SetUp, the rich event and two more bring the counter to 6, which the stored
  // sequence must repeat.
  for (const SignedAuditEvent& record : build_log(2)) log.push_back(record);

  json::Document state(rapidjson::kObjectType);
  auto& alloc = state.GetAllocator();
  state.AddMember("chain_head", json::write(*chain.head, alloc), alloc);
  state.AddMember("chain_sequence", json::write(chain.sequence, alloc), alloc);
  state.AddMember("audit_log", json::write(log, alloc), alloc);
  // Pretty printing adds whitespace the signatures never cover; the log still verifies because
  // signatures cover canonical bytes, not this text.
  const std::string text = json::write_pretty(state);

  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  auto stored_log = json::read<std::vector<SignedAuditEvent>>((*parsed)["audit_log"]);
  auto stored_head = json::read<ContentHash>((*parsed)["chain_head"]);
  auto stored_sequence = json::read<std::uint64_t>((*parsed)["chain_sequence"]);
  ASSERT_TRUE(stored_log.has_value()) << stored_log.error().message;
  ASSERT_TRUE(stored_head.has_value() && stored_sequence.has_value());

  EXPECT_EQ(*stored_sequence, 6u);
  EXPECT_EQ(*stored_log, log);
  auto report = verify_audit_log(*stored_log, key.verifying_key(), *stored_sequence, *stored_head);
  EXPECT_TRUE(report.has_value()) << report.error();
}

}  // namespace
