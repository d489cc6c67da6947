/*
 * Finds what in a LabsRegistry has gone stale at a given instant. The queries return active flags
 * whose experiment is missing, paused, killed, retired or expired while active, along with active
 * experiments past their expiry and the flags that guard a capability. cause_of turns one
 * experiment's status into a StaleCause, and stale_flags applies it to each active flag that
 * guards no capability.
 */
#include "labs/stale.hpp"

#include <optional>

namespace zz::labs {
namespace {

// Null means the flag names an experiment the registry does not hold. Draft is never stale, and
// Active counts only once is_expired(now) holds.
std::optional<StaleCause> cause_of(const LabExperiment* experiment, Timestamp now) {
  if (experiment == nullptr) return StaleCause::Missing;
  switch (experiment->status) {
    case ExperimentStatus::Draft:
      return std::nullopt;
    case ExperimentStatus::Active:
      return experiment->is_expired(now) ? std::optional(StaleCause::Expired) : std::nullopt;
    case ExperimentStatus::Paused:
      return StaleCause::Paused;
    case ExperimentStatus::Killed:
      return StaleCause::Killed;
    case ExperimentStatus::Retired:
      return StaleCause::Retired;
  }
  // Reached only for a status value outside the listed enumerators, which is treated as not stale.
  return std::nullopt;
}

}  // namespace

std::string_view json_name(StaleCause cause) { return zz::contracts::enum_row(cause, stale_causes).json; }

std::vector<StaleFlag> stale_flags(const LabsRegistry& registry, Timestamp now) {
  std::vector<StaleFlag> stale;
  for (const auto& [id, flag] : registry.flags) {
    // Capability guards are left to guard_flags, and a flag that is not active is skipped whatever
    // its experiment's state.
    if (flag.guarded_capability || flag.status != FlagStatus::Active) continue;
    if (const auto cause = cause_of(registry.experiment(flag.experiment_id), now)) {
      stale.push_back(StaleFlag{id, flag.flag_key, flag.experiment_id, *cause});
    }
  }
  return stale;
}

// Looks at experiments directly, so an expired active experiment with no flags is still listed.
std::vector<const LabExperiment*> lapsed_experiments(const LabsRegistry& registry, Timestamp now) {
  std::vector<const LabExperiment*> lapsed;
  for (const auto& [id, experiment] : registry.experiments) {
    if (experiment.status == ExperimentStatus::Active && experiment.is_expired(now)) lapsed.push_back(&experiment);
  }
  return lapsed;
}

std::vector<const FeatureFlag*> guard_flags(const LabsRegistry& registry) {
  std::vector<const FeatureFlag*> guards;
  for (const auto& [id, flag] : registry.flags) {
    if (flag.guarded_capability) guards.push_back(&flag);
  }
  return guards;
}

}  // namespace zz::labs
