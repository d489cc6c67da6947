/*
 * Read-only queries over a LabsRegistry: finding a consent that covers a flag and is active, and
 * listing the flags that count as enabled at a given time, each with a human-readable reason.
 */
#include "labs/flag_queries.hpp"

namespace zz::labs {

bool has_active_consent(const LabsRegistry& registry, const FlagId& flag_id, const ExperimentId& experiment_id,
                        Timestamp now) {
  return covering_consent(registry, flag_id, experiment_id, now) != nullptr;
}

// Returns the id key of the first consent, in the map's iteration order, that both covers the flag
// and experiment pair and is active at now, or nullptr if none. The pointer refers to the key
// stored in the map.
const ConsentId* covering_consent(const LabsRegistry& registry, const FlagId& flag_id,
                                  const ExperimentId& experiment_id, Timestamp now) {
  for (const auto& [id, consent] : registry.consents) {
    if (consent.covers(flag_id, experiment_id) && consent.is_active(now)) return &id;
  }
  return nullptr;
}

std::vector<EnabledFlag> enumerate_enabled(const LabsRegistry& registry, Timestamp now) {
  std::vector<EnabledFlag> enabled;
  for (const auto& [id, flag] : registry.flags) {
    std::string reason;
    // A flag with a guarded capability is listed whatever its status, kill switch or experiment.
    // Every other flag must be Active and not kill-switched, and must sit under an existing Active
    // unexpired experiment. A security-relevant flag also needs an active covering consent.
    if (flag.guarded_capability) {
      reason = "guarded capability \u2014 permanently enforced, cannot be evaluated off";
    } else {
      if (flag.status != FlagStatus::Active || flag.kill_switch_engaged) continue;
      const LabExperiment* experiment = registry.experiment(flag.experiment_id);
      if (experiment == nullptr || experiment->status != ExperimentStatus::Active || experiment->is_expired(now)) {
        continue;
      }
      if (flag.risk_level == RiskLevel::SecurityRelevant) {
        if (!has_active_consent(registry, id, flag.experiment_id, now)) continue;
        reason = "active \u2014 covered by an unexpired, unrevoked consent";
      } else {
        reason = "active";
      }
    }
    enabled.push_back(EnabledFlag{
        .flag_key = flag.flag_key,
        .reason = std::move(reason),
        .flag_id = id,
        .experiment_id = flag.experiment_id,
        .risk_level = flag.risk_level,
        .guarded_capability = flag.guarded_capability,
    });
  }
  return enabled;
}

}  // namespace zz::labs
