#pragma once
// What an evaluation replica remembers of the snapshots it accepted: the
// highest chain sequence and its head. A snapshot with a lower sequence is a
// rollback and refused; one with the same sequence and another head is a
// second history and refused too. Kept in a small file across restarts.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "contracts/content_hash.hpp"
#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "snapshot/signed_snapshot.hpp"

namespace zz::snapshot {

// The newest chain position a replica accepted; no head for an empty chain.
struct ReplicaPosition {
  std::uint64_t chain_sequence = 0;
  std::optional<zz::contracts::ContentHash> chain_head;

  friend bool operator==(const ReplicaPosition&, const ReplicaPosition&) = default;
};

// What a replica does with a verified snapshot, given the one it serves.
enum class Succession : std::uint8_t {
  Advance,    // a higher sequence: serve it and remember its position
  Refresh,    // the same position, valid for longer: serve it
  Unchanged,  // the same position, valid no longer: keep the one in use
};

// Decides on a snapshot at `candidate` valid until `candidate_expiry`, after
// the replica accepted `accepted` (none before the first) and serves one valid
// until `serving_expiry` (none before the first). Refusals: Rollback for a
// lower sequence, Conflict for the same sequence with another head.
[[nodiscard]] std::expected<Succession, SnapshotError> succession(
    const std::optional<ReplicaPosition>& accepted, const std::optional<zz::contracts::Timestamp>& serving_expiry,
    const ReplicaPosition& candidate, const zz::contracts::Timestamp& candidate_expiry);

// The position file: none when `path` does not exist; otherwise its content,
// or "{path}: {reason}" when it cannot be read or parsed.
[[nodiscard]] std::expected<std::optional<ReplicaPosition>, std::string> load_replica_position(const std::string& path);

// Replaces the position file (links followed) with `position`, mode 0600;
// failure: "{path}: {os error text}".
[[nodiscard]] std::expected<void, std::string> save_replica_position(const std::string& path,
                                                                      const ReplicaPosition& position);

}  // namespace zz::snapshot

namespace zz::contracts::json {

// chain_sequence (required), chain_head (null for an empty chain).
template <>
struct Codec<zz::snapshot::ReplicaPosition> {
  static Read<zz::snapshot::ReplicaPosition> read(const Value& v);
  static Value write(const zz::snapshot::ReplicaPosition& position, Allocator& alloc);
  static void emit(const zz::snapshot::ReplicaPosition& position, Emitter& out);
};

}  // namespace zz::contracts::json
