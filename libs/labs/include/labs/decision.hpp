#pragma once
// The decision of what a flag serves to one context: a pure function of the
// registry, the context and the instant, shared by every caller that needs a
// value (recorded evaluation, read-only questions, the evaluation service), so
// none of them can drift from another.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "labs/evaluation.hpp"
#include "labs/flag.hpp"
#include "labs/ids.hpp"

namespace zz::labs {

struct LabsRegistry;

// Whether a decision keeps the steps it took (explanations want them; serving
// does not pay for them).
enum class StepTrace : std::uint8_t { Skip, Record };

// What one step of a decision checked, in the order they are taken. The
// condition each kind tests:
//   GuardedCapability  the flag stands for a guarded capability (holds: serves true)
//   Experiment         the flag's experiment exists, is active and unexpired
//   FlagStatus         the flag is active
//   KillSwitch         the kill switch is engaged (holds: serves the default)
//   Consent            an active consent covers the flag (security-relevant flags only)
//   DenyRule           the subject is listed in this explicit_deny rule
//   Rule               this rule's criterion matches the context
enum class DecisionStepKind : std::uint8_t { GuardedCapability, Experiment, FlagStatus, KillSwitch, Consent, DenyRule, Rule };

// Whether the condition of a step held.
enum class StepVerdict : std::uint8_t { Held, NotHeld };

struct DecisionStep {
  DecisionStepKind kind;
  StepVerdict verdict;
  std::optional<std::size_t> rule_index;  // DenyRule and Rule: the rule's place in the flag's rules
  std::optional<std::uint32_t> bucket;    // Rule with a percentage rollout: the subject's bucket
  std::optional<ConsentId> consent;       // Consent that held: the first covering active consent

  friend bool operator==(const DecisionStep&, const DecisionStep&) = default;
};

struct FlagDecision {
  FlagValue value;
  EvaluationReason reason;
  // The rule that decided (an explicit_deny rule or the matching rule).
  std::optional<std::size_t> rule_index;
  // The subject's rollout bucket, when a percentage rollout was tried.
  std::optional<std::uint32_t> bucket;
  // The steps taken, the deciding one last; empty with StepTrace::Skip.
  std::vector<DecisionStep> steps;
};

// What `flag` (stored under `flag_id`) serves for `context` at `now`, decided in
// this order: guarded capability (true); experiment missing, not active or
// expired (default, Inactive); flag not active (default, Inactive); kill switch
// (default); security-relevant without an active covering consent (default);
// subject in an explicit_deny rule (default); the first other rule that
// matches (its outcome); otherwise the default. Changes nothing.
[[nodiscard]] FlagDecision decide(const LabsRegistry& registry, const FlagId& flag_id, const FeatureFlag& flag,
                                  const CohortContext& context, Timestamp now, StepTrace trace);

}  // namespace zz::labs
