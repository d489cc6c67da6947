#pragma once
// Verification of a stored audit log as an auditor runs it: every signature,
// every sequence number, every previous_event_hash link, the stored chain
// position and, when one was recorded elsewhere, a pinned position. The
// signatures dominate the cost and are checked on several threads; the report
// is the first broken place in log order whatever the threads did.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "audit/audit_chain.hpp"
#include "contracts/content_hash.hpp"
#include "crypto/keys.hpp"

namespace tandrel_audit {

// A chain position recorded outside the state (a ticket, another machine): the
// log must still hold exactly this event at this sequence. A pin names an
// event, so its sequence is at least 1; a pin at 0 is never found.
struct PinnedPosition {
  std::uint64_t sequence = 0;
  ContentHash head;
};

// Told now and then how many events have been checked of how many; called on
// the thread that runs the verification, and once more when it ends.
using VerifyProgress = std::function<void(std::uint64_t checked, std::uint64_t total)>;

struct VerifyOptions {
  // Threads that check signatures; 0 means one per hardware thread.
  unsigned threads = 0;
  std::optional<PinnedPosition> pinned;
  VerifyProgress progress;
  // A position an earlier verification of this log under the same key found
  // intact. When the log still holds exactly that event there, the signatures
  // of the events up to it are not checked again (their hashes and links still
  // are, so the chain proves them unchanged); otherwise the whole log is
  // checked. The verdict is the same either way.
  std::optional<PinnedPosition> verified_before;
};

// What an intact log holds: its number of events and the content hash of the
// last one (absent for an empty log).
struct VerifiedLog {
  std::uint64_t events = 0;
  std::optional<ContentHash> head;
};

// The first broken place of a log. Positions count events from 1 in log order
// (an intact log's sequence numbers equal their positions).
struct AuditLogFault {
  enum class Kind : std::uint8_t {
    Sequence,        // the event's sequence is not its position (found_sequence)
    Canonical,       // the event has no canonical form (detail)
    Signature,       // the signature does not verify under the key
    Link,            // previous_event_hash (found_hash) is not the preceding event's hash (expected_hash)
    StoredHead,      // chain_head (found_hash) is not the last event's hash (expected_hash)
    StoredSequence,  // chain_sequence (found_sequence) is not the number of events
    PinnedMissing,   // the log ends before the pinned sequence (position)
    PinnedHead,      // the event at the pinned sequence (position) has another hash (found_hash)
  };

  Kind kind = Kind::Signature;
  // The event concerned; for the stored kinds the number of events in the log;
  // for the pinned kinds the pinned sequence.
  std::uint64_t position = 0;
  std::uint64_t found_sequence = 0;
  std::optional<ContentHash> found_hash;
  std::optional<ContentHash> expected_hash;
  // For the pinned kinds: the number of events in the log.
  std::uint64_t log_events = 0;
  std::string detail;

  // The report, one of:
  //  "audit event {p}: sequence {found}, expected {p}"
  //  "audit event {p}: {canonical-serialization error text}"
  //  "audit event {p}: signature does not verify"
  //  "audit event 1: previous_event_hash is set, but the first event has no predecessor"
  //  "audit event {p}: previous_event_hash does not match event {p-1}"
  //  "chain_head is set, but the audit log is empty"
  //  "chain_head is null, but the log ends at audit event {n}"
  //  "chain_head does not match audit event {n}, the last in the log"
  //  "chain_sequence is {found}, but the log ends at audit event {n}"
  //  "pinned audit event {s} is missing: the audit log is empty"
  //  "pinned audit event {s} is missing: the log ends at audit event {n}"
  //  "audit event {s} does not match the pinned head {hash}"
  [[nodiscard]] std::string text() const;

  friend bool operator==(const AuditLogFault&, const AuditLogFault&) = default;
};

// Checks, in log order and for each event in this order: its sequence against
// its position, its canonical bytes, its signature under `key`, its
// previous_event_hash against the preceding event's content hash (absent on
// the first); then the stored position (chain_sequence, chain_head), read as
// the append reads it (a null head is the empty chain), against the last
// event; then the pin, if any. The first failure in that order is the fault.
[[nodiscard]] std::expected<VerifiedLog, AuditLogFault> verify_audit_chain(std::span<const SignedAuditEvent> log,
                                                                         const tandrel_crypto::VerifyingKey& key,
                                                                         std::uint64_t chain_sequence,
                                                                         const std::optional<ContentHash>& chain_head,
                                                                         const VerifyOptions& options = {});

}  // namespace tandrel_audit
