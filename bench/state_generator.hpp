#pragma once
// Large, realistic CliState documents for measuring the state file's load and
// save: built through the real registry operations and the real audit chain, so
// every record and signature is one the tool itself could have written.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "store/cli_state.hpp"
#include "labs/evaluation.hpp"

namespace zz::bench {

// One megabyte as the size arguments of this library count it (2^20 bytes).
inline constexpr std::size_t bytes_per_megabyte = std::size_t{1} << 20;

// The size of state the benchmarks work on unless told otherwise.
inline constexpr std::size_t default_state_bytes = 25 * bytes_per_megabyte;

// Why a state could not be generated: a registry operation or the audit chain
// refused a step. text() is the complete report.
class GenerationError {
 public:
  explicit GenerationError(std::string reason) : reason_(std::move(reason)) {}
  [[nodiscard]] std::string text() const { return "state generation failed: " + reason_; }

 private:
  std::string reason_;
};

// What a generated state holds.
struct GeneratedState {
  store::CliState state;
  std::size_t rendered_bytes = 0;  // size of render_state(state)
  std::size_t experiments = 0;
  std::size_t flags = 0;
  std::size_t consents = 0;
  std::size_t evaluations = 0;
  std::size_t audit_events = 0;
};

// What a generated state mostly holds. Flags: experiments, flags with rules,
// consents and a full evaluation log (the default). Audit: mostly the audit
// log, from many changes to a smaller set of flags and experiments, with no
// evaluations.
enum class StateMix { Flags, Audit };

// Builds a state whose rendered file is at least `target_bytes` long (and only
// slightly longer, unless the evaluation log alone is longer): experiments from
// a few tenants, workspaces and owners, with slug names and free-text
// descriptions, moved through their lifecycle (started, paused, resumed,
// killed, retired) by a simulated clock; flags under them with targeting rules
// of every criterion, enabled, disabled, retired and kill-switched; consents
// for security-relevant experiments; and `evaluations` evaluations of those
// flags (the log keeps at most max_recorded_evaluations). Every change goes
// through the registry's operations and every returned event through
// record_audit_event (consents are built with ExperimentConsent::create and
// stored directly, without an event, until the registry grants them). `seed`
// fixes the sequence of operations and texts; identifiers and the signing seed
// are random as in a real run. With StateMix::Audit most operations are flag
// transitions and experiment lifecycle steps, so the audit log dominates.
[[nodiscard]] std::expected<GeneratedState, GenerationError> generate_state(
    std::size_t target_bytes, std::uint64_t seed = 1,
    std::size_t evaluations = zz::labs::max_recorded_evaluations, StateMix mix = StateMix::Flags);

}  // namespace zz::bench
