/*
 * Builds and queries the immutable Snapshot served to requests. make_snapshot moves a
 * ServedState's registry in and indexes its non-retired flags by tenant and workspace, then by
 * key; visible_to looks up one pair.
 */
#include "serve/snapshot.hpp"

namespace vellari_serve {

const VisibleFlags& Snapshot::visible_to(const TenantId& tenant, const WorkspaceId& workspace) const {
  // An unknown pair gets a shared empty map, so callers always receive a valid reference.
  static const VisibleFlags none;
  const auto found = visible.find({tenant, workspace});
  return found == visible.end() ? none : found->second;
}

std::shared_ptr<const Snapshot> make_snapshot(ServedState state, Timestamp loaded_at) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->registry = std::move(state.registry);
  snapshot->chain_sequence = state.chain_sequence;
  snapshot->loaded_at = loaded_at;
  snapshot->valid_until = state.valid_until;
  // Flags come in ascending id order, so every shared key lists its ids in order.
  for (const auto& [id, flag] : snapshot->registry.flags) {
    if (flag.status == vellari_engine::FlagStatus::Retired) continue;
    // A key used by several flags collects several ids, which callers treat as ambiguous.
    snapshot->visible[{flag.tenant_id, flag.workspace_id}][flag.flag_key].push_back(id);
  }
  return snapshot;
}

}  // namespace vellari_serve
