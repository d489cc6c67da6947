#pragma once
// One loaded state as the service answers from it: immutable once built, shared
// by every request that started while it was current.

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "labs/ids.hpp"
#include "store/state_source.hpp"

namespace zz::serve {

using zz::labs::FlagId;
using zz::labs::TenantId;
using zz::labs::Timestamp;
using zz::labs::WorkspaceId;

// The flags a tenant's workspace may see (not retired), by flag key; a key
// shared by several flags lists them all, by ascending id.
using VisibleFlags = std::map<std::string, std::vector<FlagId>, std::less<>>;

struct StateCopy {
  zz::labs::LabsRegistry registry;
  std::uint64_t chain_sequence = 0;
  // The service clock's instant at the load.
  Timestamp loaded_at = Timestamp::from_unix(0);
  // After this instant the copy is stale (see store::ServedState::valid_until).
  std::optional<Timestamp> valid_until;
  std::map<std::pair<TenantId, WorkspaceId>, VisibleFlags> visible;

  // The flags `tenant`'s `workspace` may see; empty when it has none.
  [[nodiscard]] const VisibleFlags& visible_to(const TenantId& tenant, const WorkspaceId& workspace) const;
  // Whether `now` lies past valid_until.
  [[nodiscard]] bool stale_at(Timestamp now) const { return valid_until && now > *valid_until; }
};

// The copy of `state` the service answers from, loaded at `loaded_at`.
[[nodiscard]] std::shared_ptr<const StateCopy> make_state_copy(store::ServedState state, Timestamp loaded_at);

}  // namespace zz::serve
