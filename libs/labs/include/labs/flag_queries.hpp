#pragma once
// Read-only questions about flags and consents: which consents cover a flag,
// and which flags count as on.

#include <optional>
#include <string>
#include <vector>

#include "labs/experiment.hpp"
#include "labs/flag.hpp"
#include "labs/ids.hpp"
#include "labs/registry.hpp"

namespace zz::labs {

// True when some consent of the registry covers (flag_id, experiment_id) and is
// active at `now`; consents are scanned in key order and the first hit ends it.
[[nodiscard]] bool has_active_consent(const LabsRegistry& registry, const FlagId& flag_id,
                                      const ExperimentId& experiment_id, Timestamp now);
// The id of the first consent in key order that covers (flag_id, experiment_id)
// and is active at `now`; nullptr when there is none.
[[nodiscard]] const ConsentId* covering_consent(const LabsRegistry& registry, const FlagId& flag_id,
                                                const ExperimentId& experiment_id, Timestamp now);

// A flag that counts as on, for the doctor report.
struct EnabledFlag {
  std::string flag_key;
  // "guarded capability — permanently enforced, cannot be evaluated off",
  // "active — covered by an unexpired, unrevoked consent" or "active".
  std::string reason;
  FlagId flag_id;
  ExperimentId experiment_id;
  RiskLevel risk_level;
  std::optional<GuardedCapability> guarded_capability;

  friend bool operator==(const EnabledFlag&, const EnabledFlag&) = default;
};

// The flags that count as on at `now`, walked in flag id order: every guarded
// flag; otherwise an active flag with its kill switch clear, under an existing,
// active, unexpired experiment and, when security-relevant, covered by an
// active consent.
[[nodiscard]] std::vector<EnabledFlag> enumerate_enabled(const LabsRegistry& registry, Timestamp now);

}  // namespace zz::labs
