#pragma once
// What a signed snapshot carries: the records evaluation needs (experiments,
// flags, consents), the audit chain position they belong to, and when the
// snapshot was published and stops being valid. Never the signing seed, the
// evaluation log or the audit log.

#include <cstdint>
#include <optional>

#include "cli_state.hpp"
#include "contracts/content_hash.hpp"
#include "contracts/json.hpp"
#include "contracts/timestamp.hpp"
#include "labs/registry.hpp"

namespace zozidaruva {

struct SnapshotPayload {
  vellari_engine::IdMap<vellari_engine::ExperimentId, vellari_engine::LabExperiment> experiments;
  vellari_engine::IdMap<vellari_engine::FlagId, vellari_engine::FeatureFlag> flags;
  vellari_engine::IdMap<vellari_engine::ConsentId, vellari_engine::ExperimentConsent> consents;
  // The state's chain position when the snapshot was taken; no head for an empty chain.
  std::uint64_t chain_sequence = 0;
  std::optional<tandrel_contracts::ContentHash> chain_head;
  tandrel_contracts::Timestamp published_at;
  tandrel_contracts::Timestamp expires_at;
};

// The payload of `state` published at `published_at`, valid until `expires_at`.
[[nodiscard]] SnapshotPayload snapshot_payload_of(const CliState& state, const tandrel_contracts::Timestamp& published_at,
                                                  const tandrel_contracts::Timestamp& expires_at);

// A registry holding the payload's records and no evaluations.
[[nodiscard]] vellari_engine::LabsRegistry registry_of(SnapshotPayload payload);

}  // namespace zozidaruva

namespace tandrel_contracts::json {

// experiments, flags, consents, chain_sequence, chain_head (null for an empty
// chain), published_at, expires_at; all required but chain_head. Each record
// is checked as it is read, as in the state file.
template <>
struct Codec<zozidaruva::SnapshotPayload> {
  static Read<zozidaruva::SnapshotPayload> read(const Value& v);
  static Value write(const zozidaruva::SnapshotPayload& payload, Allocator& alloc);
  static void emit(const zozidaruva::SnapshotPayload& payload, Emitter& out);
};

}  // namespace tandrel_contracts::json
