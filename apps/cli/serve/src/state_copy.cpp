#include "serve/state_copy.hpp"

namespace zz::serve {

const VisibleFlags& StateCopy::visible_to(const TenantId& tenant, const WorkspaceId& workspace) const {
  static const VisibleFlags none;
  const auto found = visible.find({tenant, workspace});
  return found == visible.end() ? none : found->second;
}

std::shared_ptr<const StateCopy> make_state_copy(store::ServedState state, Timestamp loaded_at) {
  auto copy = std::make_shared<StateCopy>();
  copy->registry = std::move(state.registry);
  copy->chain_sequence = state.chain_sequence;
  copy->loaded_at = loaded_at;
  copy->valid_until = state.valid_until;
  // Flags come in ascending id order, so every shared key lists its ids in order.
  for (const auto& [id, flag] : copy->registry.flags) {
    if (flag.status == zz::labs::FlagStatus::Retired) continue;
    copy->visible[{flag.tenant_id, flag.workspace_id}][flag.flag_key].push_back(id);
  }
  return copy;
}

}  // namespace zz::serve
