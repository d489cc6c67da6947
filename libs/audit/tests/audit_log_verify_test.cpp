/*
 * Tests canonical_event_bytes against the generic canonical-JSON path, and tests
 * verify_audit_chain on logs built through AuditChain::append. A built log has records numbered
 * from 1, linked by previous_event_hash and signed with one key. chain.sequence and chain.head
 * supply the counters that the verifier compares against. Most cases damage a copy of a log by
 * changing, removing, reordering, re-signing or forging records, then expect the exact text naming
 * the first broken place. VerifyOptions is exercised for a pinned position, an earlier
 * verification that spares a prefix's signatures, the thread count and a progress callback.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audit/audit_chain.hpp"
#include "audit/audit_log_verify.hpp"
#include "audit_test_support.hpp"
#include "contracts/canonical_json.hpp"
#include "crypto/blake3.hpp"

namespace {

using namespace zz::audit;
using audit_test::at;
using audit_test::fixed_event;
using audit_test::uuid;
using zz::crypto::SigningKey;

// A deterministic key from 32 identical seed bytes. The same fill gives the same key in every run;
// these tests sign with fill 7 or 3 and use fill 9 as the other key.
SigningKey key_from(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return SigningKey::from_bytes(seed);
}

// The value that links events: blake3 over the canonical bytes. Serialisation is assumed to
// succeed, because the result is dereferenced unchecked.
ContentHash hash_of(const AuditEvent& event) { return zz::crypto::blake3_hash(*canonical_event_bytes(event)); }

// An event with every optional member set, and texts that exercise escaping
// and normalisation.
AuditEvent rich_event() {
  AuditEvent event = fixed_event();
  event.tenant_id = *zz::contracts::TenantId::from_str("6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36");
  event.workspace_id = *zz::contracts::WorkspaceId::from_str("1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9");
  event.source_node_id = uuid("0a1b2c3d-4e5f-4a6b-9c8d-7e6f5a4b3c2d");
  event.actor =
      Actor{ActorType::FederationPeer, "pe\u0301rez \"quoted\" \\ back", std::vector<std::uint8_t>{0, 9, 255}};
  event.target = Target{"consent\ttab", "c-1\n\x01"};
  event.action = "labs.r\u00e9sum\u00e9.changed";
  event.result = AuditResult::Partial;
  // Nanosecond precision, the finest the timestamp text here carries.
  event.received_at = at("2025-03-01T12:00:00.000000001Z");
  event.correlation_id = "cafe\u0301 \u2014 A\u030a";
  // Present but empty, which is distinct from unset.
  event.metadata_encrypted = std::vector<std::uint8_t>{};
  event.redaction_markers = {
      RedactionMarker{"actor.actor_id", RedactionReason::PersonalData, uuid("99999999-8888-4777-8666-555555555555"),
                      at("2025-03-02T00:00:00.123456789Z"), uuid("11111111-2222-4333-8444-555555555555")},
      RedactionMarker{"target", RedactionReason::Oversized, std::nullopt, std::nullopt, std::nullopt},
  };
  event.previous_event_hash = zz::crypto::blake3_hash(std::string_view("before"));
  return event;
}

// For each case, canonical_event_bytes and write_canonical_event must produce exactly the bytes
// that canonical_bytes_of gives through the event's generic JSON form.
TEST(CanonicalEventBytes, SameBytesAsCanonicalJsonOfTheJsonForm) {
  AuditEvent bare = fixed_event();
  // Without their ids, actor and target hold only their required members.
  bare.actor.actor_id.reset();
  bare.target.target_id.reset();
  AuditEvent one_marker = fixed_event();
  // A marker whose only optional member is applied_at.
  one_marker.redaction_markers = {RedactionMarker{"x", RedactionReason::Secret, std::nullopt,
                                                  at("2025-01-01T00:00:00Z"), std::nullopt}};
  const struct {
    const char* name;
    AuditEvent event;
  } cases[] = {
      {"new event", fixed_event()},
      {"every optional member set", rich_event()},
      {"no actor or target id", bare},
      {"one marker", one_marker},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto generic = zz::contracts::canonical_bytes_of(c.event);
    ASSERT_TRUE(generic.has_value());
    const auto direct = canonical_event_bytes(c.event);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, *generic);
    // The buffer starts non-empty, so the equality below requires write_canonical_event to replace
    // its contents rather than append to them.
    std::string reused = "left over";
    write_canonical_event(c.event, reused);
    EXPECT_EQ(reused, *generic);
  }
}

// A log of `count` events, each one's action naming its position.
struct Log {
  std::vector<SignedAuditEvent> records;
  AuditChain chain;
};

// Each event gets a new id and the action "labs.step.<i>" with i counting from 1, so no two
// canonical forms match. append's result is dereferenced unchecked.
Log build_log(const SigningKey& key, int count) {
  Log log;
  for (int i = 1; i <= count; ++i) {
    AuditEvent event = fixed_event();
    event.event_id = zz::contracts::AuditEventId::generate();
    event.action = "labs.step." + std::to_string(i);
    log.records.push_back(*log.chain.append(event, key));
  }
  return log;
}

// Re-signs the record at `index` after a change to its event, so that only the
// link (not the signature) shows the change.
void resign(SignedAuditEvent& record, const SigningKey& key) {
  // Signs the canonical bytes of the current event, which are the bytes the verifier checks, so
  // the signature stays valid after the event is edited.
  record.signature = key.sign(*canonical_event_bytes(record.event));
}

// Each test gets a four-event log signed with key_from(7), and verify checks it against that key's
// verifying key.
class VerifyAuditChainTest : public ::testing::Test {
 protected:
  std::expected<VerifiedLog, AuditLogFault> verify(const std::vector<SignedAuditEvent>& records,
                                                   std::uint64_t chain_sequence,
                                                   const std::optional<ContentHash>& chain_head,
                                                   VerifyOptions options = {}) {
    return verify_audit_chain(records, key.verifying_key(), chain_sequence, chain_head, options);
  }

  SigningKey key = key_from(7);
  Log log = build_log(key, 4);
};

TEST_F(VerifyAuditChainTest, IntactLogGivesCountAndHead) {
  auto verified = verify(log.records, log.chain.sequence, log.chain.head);
  ASSERT_TRUE(verified.has_value()) << verified.error().text();
  EXPECT_EQ(verified->events, 4u);
  EXPECT_EQ(verified->head, log.chain.head);

  // With no records, a counter of 3 is accepted, and the result has no events and no head.
  auto empty = verify({}, 3, std::nullopt);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->events, 0u);
  EXPECT_FALSE(empty->head.has_value());
}

// Event numbers in the messages count from 1, matching the records' sequences.
TEST_F(VerifyAuditChainTest, NamesTheFirstBrokenPlace) {
  const std::vector<SignedAuditEvent>& r = log.records;
  const ContentHash head = *log.chain.head;
  struct Case {
    const char* name;
    std::vector<SignedAuditEvent> records;
    std::uint64_t chain_sequence;
    std::optional<ContentHash> chain_head;
    std::optional<PinnedPosition> pinned;
    std::string message;
  };
  std::vector<Case> cases;
  {
    auto changed = r;
    changed[2].event.action = "labs.step.x";
    // The action changes without re-signing, so event 3's signature fails before event 4's link to
    // it is reached.
    cases.push_back({"changed field", changed, 4, head, {}, "audit event 3: signature does not verify"});
  }
  // With event 2 removed, the record in position 2 carries sequence 3.
  cases.push_back({"removed", {r[0], r[2], r[3]}, 4, head, {}, "audit event 2: sequence 3, expected 2"});
  // The copy in position 2 is valid there, so the duplicate in position 3, still carrying sequence
  // 2, is the first fault.
  cases.push_back({"duplicated", {r[0], r[1], r[1], r[2], r[3]}, 4, head, {}, "audit event 3: sequence 2, expected 3"});
  {
    std::vector<SignedAuditEvent> swapped{r[0], r[2], r[1], r[3]};
    // Sequences are renumbered to fit the new positions, and signatures still verify. The first
    // failure is the old event 3, now in position 2, whose link names the old event 2, not event
    // 1.
    swapped[1].sequence = 2;
    swapped[2].sequence = 3;
    cases.push_back({"reordered and renumbered", swapped, 4, head, {},
                     "audit event 2: previous_event_hash does not match event 1"});
  }
  {
    // A first event that names a predecessor, properly signed.
    AuditChain started{9, zz::crypto::blake3_hash(std::string_view("elsewhere"))};
    // A chain started at counter 9 with a head, so append sets previous_event_hash on the event it
    // signs.
    auto first = started.append(r[0].event, key);
    std::vector<SignedAuditEvent> linked{*first};
    // Moved to position 1 while the signature still verifies, which leaves only the link at fault.
    linked[0].sequence = 1;
    cases.push_back({"first event linked", linked, 1, started.head, {},
                     "audit event 1: previous_event_hash is set, but the first event has no predecessor"});
  }
  {
    auto relinked = r;
    // Event 4 now links to event 2. After re-signing and recomputing the expected head, only that
    // link is wrong.
    relinked[3].event.previous_event_hash = hash_of(r[1].event);
    resign(relinked[3], key);
    cases.push_back({"re-signed with a wrong link", relinked, 4, hash_of(relinked[3].event), {},
                     "audit event 4: previous_event_hash does not match event 3"});
  }
  {
    const SigningKey other = key_from(9);
    auto foreign = r;
    // Re-signing the unchanged event 2 with another key fails only its signature.
    resign(foreign[1], other);
    cases.push_back({"signed by another key", foreign, 4, head, {}, "audit event 2: signature does not verify"});
  }
  // Every remaining record verifies, but the head belongs to the removed event 4.
  cases.push_back({"last removed", {r[0], r[1], r[2]}, 4, head, {},
                   "chain_head does not match audit event 3, the last in the log"});
  cases.push_back({"head lost", r, 4, std::nullopt, {}, "chain_head is null, but the log ends at audit event 4"});
  cases.push_back({"head without log", {}, 4, head, {}, "chain_head is set, but the audit log is empty"});
  cases.push_back({"counter ahead", r, 5, head, {}, "chain_sequence is 5, but the log ends at audit event 4"});
  cases.push_back({"pin beyond the log", r, 4, head, PinnedPosition{5, head},
                   "pinned audit event 5 is missing: the log ends at audit event 4"});
  // Pins are {sequence, hash}. An empty log holds no event 1 to match.
  cases.push_back({"pin on an empty log", {}, 0, std::nullopt, PinnedPosition{1, head},
                   "pinned audit event 1 is missing: the audit log is empty"});
  // Event 2 exists but does not have the hash of event 4; the message prints that hash with
  // to_string.
  cases.push_back({"pin on another event", r, 4, head, PinnedPosition{2, head},
                   "audit event 2 does not match the pinned head " + head.to_string()});
  {
    // Sequence, then signature, then link: the event's own failure comes
    // before the link it also breaks.
    auto both = r;
    both[1].sequence = 7;
    both[1].event.action = "changed";
    // The sequence check runs first, so it wins over the signature failure caused by the changed
    // action.
    cases.push_back({"sequence before signature", both, 4, head, {}, "audit event 2: sequence 7, expected 2"});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyOptions options;
    options.pinned = c.pinned;
    auto report = verify(c.records, c.chain_sequence, c.chain_head, options);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error().text(), c.message);
  }
}

TEST_F(VerifyAuditChainTest, PinnedEventThatIsStillThereHolds) {
  VerifyOptions options;
  // Pins event 2 to its own hash, which the log still holds.
  options.pinned = PinnedPosition{2, hash_of(log.records[1].event)};
  EXPECT_TRUE(verify(log.records, 4, log.chain.head, options).has_value());
}

// Event 2 carries a signature from another key while its event is unchanged. verified_before {n,
// hash} spares the signatures of events 1..n only when event n in the log has that hash. A pin at
// 3 with event 3's hash passes; one at 1 still checks event 2. A wrong hash or a position beyond
// the log spares nothing.
TEST_F(VerifyAuditChainTest, AnEarlierVerificationSparesOnlyTheSignaturesItVouchesFor) {
  // A forged signature on event 2 (the event itself unchanged).
  std::vector<SignedAuditEvent> forged = log.records;
  forged[1].signature = key_from(9).sign(*canonical_event_bytes(forged[1].event));
  struct Case {
    std::string name;
    std::optional<PinnedPosition> before;
    std::string fault;  // empty: verifies
  };
  const std::vector<Case> cases = {
      {"no earlier verification", std::nullopt, "audit event 2: signature does not verify"},
      {"vouched up to event 3", PinnedPosition{3, hash_of(log.records[2].event)}, ""},
      {"vouched up to event 1 only", PinnedPosition{1, hash_of(log.records[0].event)},
       "audit event 2: signature does not verify"},
      {"a hash the log does not hold", PinnedPosition{3, hash_of(log.records[1].event)},
       "audit event 2: signature does not verify"},
      {"beyond the log", PinnedPosition{9, hash_of(log.records[2].event)}, "audit event 2: signature does not verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyOptions options;
    options.verified_before = c.before;
    const auto verified = verify(forged, 4, log.chain.head, options);
    if (c.fault.empty()) {
      EXPECT_TRUE(verified.has_value());
    } else {
      ASSERT_FALSE(verified.has_value());
      EXPECT_EQ(verified.error().text(), c.fault);
    }
  }
  // A changed event inside the vouched prefix still breaks the links.
  std::vector<SignedAuditEvent> changed = log.records;
  changed[0].event.action = "labs.step.changed";
  // Event 1 is re-signed, so its own signature holds while its hash changes.
  resign(changed[0], key);
  VerifyOptions options;
  options.verified_before = PinnedPosition{3, hash_of(log.records[2].event)};
  const auto verified = verify(changed, 4, log.chain.head, options);
  ASSERT_FALSE(verified.has_value());
  // Vouching does not skip links, so event 2's link to the altered event 1 fails.
  EXPECT_EQ(verified.error().text(), "audit event 2: previous_event_hash does not match event 1");
}

// Long enough for many chunks, so that threads race over it.
class VerifyLongLogTest : public ::testing::Test {
 protected:
  // Built once for the whole suite because signing 3000 events is slow. The key member uses the
  // same fill, so resign and verify match the log's key.
  static void SetUpTestSuite() { long_log = new Log(build_log(key_from(3), 3000)); }
  static void TearDownTestSuite() { delete long_log; }
  static Log* long_log;
  const SigningKey key = key_from(3);
};
Log* VerifyLongLogTest::long_log = nullptr;

// For each thread count, the reported fault must be the lowest failing event, even when later
// chunks also fail. At the same event, the signature failure is reported before the link failure.
TEST_F(VerifyLongLogTest, FirstBrokenPlaceDoesNotDependOnThreads) {
  struct Case {
    const char* name;
    std::vector<std::size_t> forged;      // signatures broken (0-based)
    std::vector<std::size_t> unlinked;    // links broken, re-signed (0-based)
    std::string message;
  };
  const Case cases[] = {
      {"late and early signatures", {2900, 1700, 40}, {}, "audit event 41: signature does not verify"},
      {"link before a signature", {2500}, {700}, "audit event 701: previous_event_hash does not match event 700"},
      {"signature before a link", {699}, {700, 2000}, "audit event 700: signature does not verify"},
      {"last event", {2999}, {}, "audit event 3000: signature does not verify"},
  };
  for (const Case& c : cases) {
    std::vector<SignedAuditEvent> records = long_log->records;
    // Flipping one bit of the signature invalidates it without changing the event. Index i is
    // reported as event i+1.
    for (std::size_t i : c.forged) records[i].signature.bytes[5] ^= 0x01;
    for (std::size_t i : c.unlinked) {
      // Changing event i's link and re-signing it changes its hash, so event i+1's link breaks.
      // For example, unlinked 700 gives "audit event 701".
      records[i].event.previous_event_hash = zz::crypto::blake3_hash(std::string_view("x"));
      resign(records[i], key);
    }
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      VerifyOptions options;
      options.threads = threads;
      auto report = verify_audit_chain(records, key.verifying_key(), long_log->chain.sequence,
                                       long_log->chain.head, options);
      ASSERT_FALSE(report.has_value());
      EXPECT_EQ(report.error().text(), c.message);
    }
  }
}

TEST_F(VerifyLongLogTest, ProgressCountsUpToTheTotal) {
  std::vector<std::uint64_t> seen;
  VerifyOptions options;
  options.threads = 2;
  // With two threads, each call must report 3000 as the total, the counts must never decrease, and
  // the last count must equal the total.
  options.progress = [&](std::uint64_t checked, std::uint64_t total) {
    EXPECT_EQ(total, 3000u);
    seen.push_back(checked);
  };
  auto verified = verify_audit_chain(long_log->records, key.verifying_key(), long_log->chain.sequence,
                                     long_log->chain.head, options);
  ASSERT_TRUE(verified.has_value()) << verified.error().text();
  EXPECT_EQ(verified->events, 3000u);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 3000u);
}

}  // namespace
