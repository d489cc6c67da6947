#pragma once
// The signed, hash-chained audit log: every event names the content hash of the
// one before it and carries an Ed25519 signature over its canonical bytes, so
// removing, reordering or altering an event breaks the chain.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "audit/audit_event.hpp"
#include "contracts/content_hash.hpp"
#include "contracts/core_error.hpp"
#include "contracts/json.hpp"
#include "crypto/keys.hpp"

namespace zz::audit {

// One stored record of the log: the event (with previous_event_hash set by the
// append), its position in the chain (1 for the first event) and the signature
// over the event's canonical bytes. Neither sequence nor signature is hashed or
// signed.
struct SignedAuditEvent {
  AuditEvent event;
  std::uint64_t sequence = 0;
  zz::crypto::Signature signature;

  friend bool operator==(const SignedAuditEvent&, const SignedAuditEvent&) = default;
};

// The chain position: the newest event's sequence and content hash. Without a
// head the chain is empty, and its sequence counts as 0 whatever it holds.
struct AuditChain {
  std::uint64_t sequence = 0;
  std::optional<ContentHash> head;

  // The position kept in the state as (chain_sequence, chain_head); a null head
  // gives the empty chain with sequence 0.
  [[nodiscard]] static AuditChain from_stored(std::uint64_t chain_sequence, const std::optional<ContentHash>& chain_head);

  // Links `event` to the head (replacing its previous_event_hash), signs its
  // canonical bytes with `key`, makes their BLAKE3 content hash the new head and
  // advances the sequence by one, saturating at the largest 64-bit value.
  // Fails only when the event has no canonical form (the canonical-serialization
  // core error); the position is then unchanged.
  [[nodiscard]] std::expected<SignedAuditEvent, zz::contracts::CoreError> append(
      AuditEvent event, const zz::crypto::SigningKey& key);

  friend bool operator==(const AuditChain&, const AuditChain&) = default;
};

// Checks a stored log as an auditor would: sequences 1..n in order, each
// signature under `key` over its event's canonical bytes, each
// previous_event_hash against the preceding event's content hash (absent on the
// first), and the stored position (chain_sequence, chain_head) against the last
// event. The error names the first broken place, for example
// "audit log entry 3: signature verification failed". The same checks as
// verify_audit_chain (audit_log_verify.hpp), reported tersely.
[[nodiscard]] std::expected<void, std::string> verify_audit_log(const std::vector<SignedAuditEvent>& log,
                                                               const zz::crypto::VerifyingKey& key,
                                                               std::uint64_t chain_sequence,
                                                               const std::optional<ContentHash>& chain_head);

}  // namespace zz::audit

namespace zz::contracts::json {

// Members event, sequence, signature, all required, written in that order.
template <>
struct Codec<zz::audit::SignedAuditEvent> {
  static Read<zz::audit::SignedAuditEvent> read(const Value& v);
  static Value write(const zz::audit::SignedAuditEvent& record, Allocator& alloc);
  static void emit(const zz::audit::SignedAuditEvent& record, Emitter& out);
};

}  // namespace zz::contracts::json
