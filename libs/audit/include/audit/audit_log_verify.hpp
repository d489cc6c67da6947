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

namespace zz::audit {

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

// Each kind of AuditLogFault with its report and the terse report of
// verify_audit_log (audit_chain.hpp), empty where the two are the same. "{n}"
// is filled with the fault's value n: {0} position, {1} found_sequence, {2} found_hash, {3} expected_hash (a hash
// that is not there as "absent"), {4} log_events, {5} detail, {6} position - 1.
#define ZZ_AUDIT_LOG_FAULTS(X)                                                                                        \
  /* the event's sequence is not its position */                                                                      \
  X(Sequence, "audit event {0}: sequence {1}, expected {0}", "audit log entry {0}: sequence {1}, expected {0}")       \
  /* the event has no canonical form */                                                                               \
  X(Canonical, "audit event {0}: {5}", "audit log entry {0}: {5}")                                                    \
  /* the signature does not verify under the key */                                                                   \
  X(Signature, "audit event {0}: signature does not verify", "audit log entry {0}: signature verification failed")    \
  /* the first event names a previous event */                                                                        \
  X(FirstLink, "audit event 1: previous_event_hash is set, but the first event has no predecessor",                   \
    "audit log entry {0}: previous_event_hash {2}, expected {3}")                                                     \
  /* previous_event_hash is not the preceding event's hash */                                                         \
  X(Link, "audit event {0}: previous_event_hash does not match event {6}",                                            \
    "audit log entry {0}: previous_event_hash {2}, expected {3}")                                                     \
  /* chain_head is set on an empty log */                                                                             \
  X(StoredHeadOfEmptyLog, "chain_head is set, but the audit log is empty", "chain_head {2}, expected {3}")            \
  /* chain_head is null on a log with events */                                                                       \
  X(StoredHeadNull, "chain_head is null, but the log ends at audit event {0}", "chain_head {2}, expected {3}")        \
  /* chain_head is not the last event's hash */                                                                       \
  X(StoredHead, "chain_head does not match audit event {0}, the last in the log", "chain_head {2}, expected {3}")     \
  /* chain_sequence is not the number of events */                                                                    \
  X(StoredSequence, "chain_sequence is {1}, but the log ends at audit event {0}", "chain_sequence {1}, expected {0}") \
  /* the log is empty, so the pinned sequence is missing */                                                           \
  X(PinnedMissingFromEmptyLog, "pinned audit event {0} is missing: the audit log is empty", "")                       \
  /* the log ends before the pinned sequence */                                                                       \
  X(PinnedMissing, "pinned audit event {0} is missing: the log ends at audit event {4}", "")                          \
  /* the event at the pinned sequence has another hash */                                                             \
  X(PinnedHead, "audit event {0} does not match the pinned head {3}", "")

// The first broken place of a log. Positions count events from 1 in log order
// (an intact log's sequence numbers equal their positions).
struct AuditLogFault {
  // The kinds, in declaration order.
  enum class Kind : std::uint8_t {
#define ZZ_FAULT_KIND(kind, text, terse) kind,
    ZZ_AUDIT_LOG_FAULTS(ZZ_FAULT_KIND)
#undef ZZ_FAULT_KIND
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

  // The report: the kind's row in ZZ_AUDIT_LOG_FAULTS.
  [[nodiscard]] std::string text() const;
  // The terse report of verify_audit_log: found and expected values side by side.
  [[nodiscard]] std::string terse_text() const;

  friend bool operator==(const AuditLogFault&, const AuditLogFault&) = default;
};

// Checks, in log order and for each event in this order: its sequence against
// its position, its canonical bytes, its signature under `key`, its
// previous_event_hash against the preceding event's content hash (absent on
// the first); then the stored position (chain_sequence, chain_head), read as
// the append reads it (a null head is the empty chain), against the last
// event; then the pin, if any. The first failure in that order is the fault.
[[nodiscard]] std::expected<VerifiedLog, AuditLogFault> verify_audit_chain(std::span<const SignedAuditEvent> log,
                                                                         const zz::crypto::VerifyingKey& key,
                                                                         std::uint64_t chain_sequence,
                                                                         const std::optional<ContentHash>& chain_head,
                                                                         const VerifyOptions& options = {});

}  // namespace zz::audit
