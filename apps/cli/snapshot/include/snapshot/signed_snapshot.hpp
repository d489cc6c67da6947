#pragma once
// Signed snapshots: the snapshot payload in a signed envelope bound to its own
// purpose ("product:vellari", "purpose:state-snapshot"), so a snapshot never
// verifies as a ruleset, a bundle or a key, nor any of those as a snapshot.
// The envelope's expiry is the payload's.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/cli_state.hpp"
#include "contracts/timestamp.hpp"
#include "crypto/keys.hpp"
#include "snapshot/snapshot_payload.hpp"

namespace zz::snapshot {

// Why a snapshot was refused; text() is the whole reason.
class SnapshotError {
 public:
  enum class Kind : std::uint8_t {
    Unreadable,  // not a signed envelope with a snapshot payload
    Context,     // an envelope for another purpose, or of another format version
    Signature,   // no given key verifies it
    Expired,     // past its expiry
    Rollback,    // a lower sequence than this replica accepted
    Conflict,    // the accepted sequence with another head
  };
  // "not a signed snapshot: {reader's message}"
  static SnapshotError unreadable(const std::string& reason);
  // "not a signed snapshot: {core error text}" (purpose or version)
  static SnapshotError context(const std::string& reason);
  // "signature verification failed under every given public key"
  static SnapshotError signature();
  // "expired at {expires_at}"
  static SnapshotError expired(const zz::contracts::Timestamp& expires_at);
  // "sequence {n} is lower than {highest}, the highest this replica has accepted: refusing a rollback"
  static SnapshotError rollback(std::uint64_t sequence, std::uint64_t highest);
  // "sequence {n} has head {head}, but this replica accepted head {accepted} at that sequence"
  static SnapshotError conflict(std::uint64_t sequence, const std::string& head, const std::string& accepted);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  SnapshotError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The associated data of a signed snapshot.
[[nodiscard]] const std::vector<std::string>& snapshot_associated_data();

// A written snapshot: its file text and what it holds.
struct PublishedSnapshot {
  std::string text;
  std::uint64_t chain_sequence = 0;
  std::optional<zz::contracts::ContentHash> chain_head;
  zz::contracts::Timestamp expires_at;
};

// Signs the snapshot of `state` with `key`: published at `now`, valid for
// `valid_for_seconds`. The text is pretty JSON, no final line break. Fails
// only when the payload cannot be put in canonical form (the core error's text).
[[nodiscard]] std::expected<PublishedSnapshot, std::string> publish_snapshot(const store::CliState& state,
                                                                              const zz::crypto::SigningKey& key,
                                                                              const zz::contracts::Timestamp& now,
                                                                              std::uint64_t valid_for_seconds);

// A snapshot that passed every check, with the key that verified it.
struct VerifiedSnapshot {
  SnapshotPayload payload;
  zz::crypto::VerifyingKey signer;
};

// Checks a snapshot's text, the first failure deciding: it reads as a signed
// envelope (Unreadable); its format version and purpose (Context); the
// signature under one of `keys`, tried in order (Signature); its expiry at
// `now`, an instant equal to it still valid (Expired); then the payload is
// read with every record's checks, its expiry equal to the envelope's
// (Unreadable).
[[nodiscard]] std::expected<VerifiedSnapshot, SnapshotError> verify_snapshot(
    std::string_view text, std::span<const zz::crypto::VerifyingKey> keys, const zz::contracts::Timestamp& now);

}  // namespace zz::snapshot
