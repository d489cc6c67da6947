#pragma once
// Read-only questions about what has outlived its purpose: active flags that
// serve their default to everyone because their experiment is not running,
// experiments still active past their expiry, and guard flags (permanently on).

#include <cstdint>
#include <string>
#include <vector>

#include "contracts/enum_table.hpp"
#include "labs/ids.hpp"
#include "labs/registry.hpp"

namespace zz::labs {

// Why an active flag is stale: its experiment's state. JSON names "paused",
// "expired", "killed", "retired", "missing".
enum class StaleCause : std::uint8_t { Paused, Expired, Killed, Retired, Missing };

// Each value's JSON and display spellings (no command-line spelling).
inline constexpr zz::contracts::EnumTable<StaleCause, 5> stale_causes{{
    {StaleCause::Paused, "paused", "Paused"},
    {StaleCause::Expired, "expired", "Expired"},
    {StaleCause::Killed, "killed", "Killed"},
    {StaleCause::Retired, "retired", "Retired"},
    {StaleCause::Missing, "missing", "Missing"},
}};
static_assert(zz::contracts::in_declaration_order(stale_causes));

[[nodiscard]] std::string_view json_name(StaleCause cause);

struct StaleFlag {
  FlagId flag_id;
  std::string flag_key;
  ExperimentId experiment_id;
  StaleCause cause;

  friend bool operator==(const StaleFlag&, const StaleFlag&) = default;
};

// Active flags without a guarded capability whose experiment is missing,
// paused, killed, retired, or active but expired at `now`, in flag id order.
// A draft experiment has not started and makes no flag stale.
[[nodiscard]] std::vector<StaleFlag> stale_flags(const LabsRegistry& registry, Timestamp now);

// Active experiments expired at `now`, in experiment id order.
[[nodiscard]] std::vector<const LabExperiment*> lapsed_experiments(const LabsRegistry& registry, Timestamp now);

// Flags with a guarded capability, whatever their state, in flag id order.
[[nodiscard]] std::vector<const FeatureFlag*> guard_flags(const LabsRegistry& registry);

}  // namespace zz::labs
