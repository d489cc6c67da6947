#include "snapshot/snapshot_payload.hpp"

#include <utility>

#include "contracts/json_record.hpp"

namespace zz::snapshot {

using store::CliState;

SnapshotPayload snapshot_payload_of(const CliState& state, const zz::contracts::Timestamp& published_at,
                                    const zz::contracts::Timestamp& expires_at) {
  return SnapshotPayload{
      .experiments = state.registry.experiments,
      .flags = state.registry.flags,
      .consents = state.registry.consents,
      // An empty chain is sequence 0 whatever the stored counter says.
      .chain_sequence = state.chain_head ? state.chain_sequence : 0,
      .chain_head = state.chain_head,
      .published_at = published_at,
      .expires_at = expires_at,
  };
}

zz::labs::LabsRegistry registry_of(SnapshotPayload payload) {
  zz::labs::LabsRegistry registry;
  registry.experiments = std::move(payload.experiments);
  registry.flags = std::move(payload.flags);
  registry.consents = std::move(payload.consents);
  return registry;
}

}  // namespace zz::snapshot

namespace zz::contracts::json {

using zz::snapshot::SnapshotPayload;

namespace {

constexpr auto payload_fields = record_fields<SnapshotPayload>(
    "struct SnapshotPayload", "SnapshotPayload", required("experiments", &SnapshotPayload::experiments),
    required("flags", &SnapshotPayload::flags), required("consents", &SnapshotPayload::consents),
    required("chain_sequence", &SnapshotPayload::chain_sequence), nullable("chain_head", &SnapshotPayload::chain_head),
    required("published_at", &SnapshotPayload::published_at), required("expires_at", &SnapshotPayload::expires_at));

}  // namespace

Read<SnapshotPayload> Codec<SnapshotPayload>::read(const Value& v) { return read_record(v, payload_fields); }

Value Codec<SnapshotPayload>::write(const SnapshotPayload& payload, Allocator& alloc) {
  return write_record(payload, payload_fields, alloc);
}

void Codec<SnapshotPayload>::emit(const SnapshotPayload& payload, Emitter& out) {
  emit_record(payload, payload_fields, out);
}

}  // namespace zz::contracts::json
