#pragma once
// What a signed snapshot carries: the records evaluation needs (experiments,
// flags, consents), the audit chain position they belong to, and when the
// snapshot was published and stops being valid. Never the signing seed, the
// evaluation log or the audit log.

#include <cstdint>
#include <optional>

#include "store/cli_state.hpp"
#include "contracts/content_hash.hpp"
#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "labs/registry.hpp"

namespace zz::snapshot {

struct SnapshotPayload {
  zz::labs::IdMap<zz::labs::ExperimentId, zz::labs::LabExperiment> experiments;
  zz::labs::IdMap<zz::labs::FlagId, zz::labs::FeatureFlag> flags;
  zz::labs::IdMap<zz::labs::ConsentId, zz::labs::ExperimentConsent> consents;
  // The state's chain position when the snapshot was taken; no head for an empty chain.
  std::uint64_t chain_sequence = 0;
  std::optional<zz::contracts::ContentHash> chain_head;
  zz::contracts::Timestamp published_at;
  zz::contracts::Timestamp expires_at;
};

// The payload of `state` published at `published_at`, valid until `expires_at`.
[[nodiscard]] SnapshotPayload snapshot_payload_of(const store::CliState& state, const zz::contracts::Timestamp& published_at,
                                                  const zz::contracts::Timestamp& expires_at);

// A registry holding the payload's records and no evaluations.
[[nodiscard]] zz::labs::LabsRegistry registry_of(SnapshotPayload payload);

}  // namespace zz::snapshot

namespace zz::contracts::json {

// experiments, flags, consents, chain_sequence, chain_head (null for an empty
// chain), published_at, expires_at; all required but chain_head. Each record
// is checked as it is read, as in the state file.
template <>
struct Codec<zz::snapshot::SnapshotPayload> {
  static Read<zz::snapshot::SnapshotPayload> read(const Value& v);
  static Value write(const zz::snapshot::SnapshotPayload& payload, Allocator& alloc);
  static void emit(const zz::snapshot::SnapshotPayload& payload, Emitter& out);
};

}  // namespace zz::contracts::json
