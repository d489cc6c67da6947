#pragma once
// The targeting rules the flag benchmarks give each of their flags.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "labs/flag.hpp"

namespace zz_bench {

// `n` fresh random subjects.
inline std::vector<zz::labs::Pseudonym> subjects(std::size_t n) {
  std::vector<zz::labs::Pseudonym> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(zz::labs::Pseudonym::generate());
  return out;
}

// Ten rules: a deny list, then nine rules of every other criterion that a
// typical context does not meet, ending with a small percentage rollout.
inline std::vector<zz::labs::EligibilityRule> rules_for(std::size_t flag_index, std::mt19937_64& rng) {
  using namespace zz::labs;
  auto region = *RegionId::validate("region-" + std::to_string(flag_index % 7));
  return {
      {"deny-list", EligibilityCriteria::explicit_deny(subjects(20)), FlagValue::boolean(true)},
      {"tenants", EligibilityCriteria::tenant_in({TenantId::generate(), TenantId::generate(), TenantId::generate()}),
       FlagValue::boolean(true)},
      {"workspaces", EligibilityCriteria::workspace_in({WorkspaceId::generate(), WorkspaceId::generate()}),
       FlagValue::boolean(true)},
      {"staging", EligibilityCriteria::environment_is(EnvironmentTier::Staging), FlagValue::boolean(true)},
      {"region", EligibilityCriteria::region_is(region), FlagValue::boolean(true)},
      {"admins", EligibilityCriteria::role_is(PolicyActorType::Administrator), FlagValue::boolean(true)},
      {"beta-testers", EligibilityCriteria::explicit_allow(subjects(50)), FlagValue::boolean(true)},
      {"preview", EligibilityCriteria::environment_is(EnvironmentTier::Preview), FlagValue::boolean(true)},
      {"services", EligibilityCriteria::role_is(PolicyActorType::Service), FlagValue::boolean(true)},
      {"rollout", EligibilityCriteria::percentage_rollout(static_cast<std::uint8_t>(rng() % 30)),
       FlagValue::boolean(true)},
  };
}

}  // namespace zz_bench
