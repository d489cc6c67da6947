/*
 * Decides which value a feature flag serves to one cohort context by walking a fixed chain of
 * gates. decide builds a temporary Decider holding references to the registry, flag and context
 * plus the current time, and calls run once. run checks the guarded capability, the owning
 * experiment, the flag status, the kill switch, consent for security-relevant flags, then deny
 * rules, then the other rules in order. It returns at the first gate that settles the outcome.
 * check and keep append a step per gate when tracing is on, and finish fills in the value and
 * reason and moves the decision out.
 */
#include "labs/decision.hpp"

#include <algorithm>
#include <utility>

#include "labs/flag_queries.hpp"
#include "labs/registry.hpp"

namespace zz::labs {

namespace {

// One-shot evaluator: finish moves decision_ out, so an instance yields one result and is not
// reused; the referenced registry, flag and context must outlive it.
class Decider {
 public:
  Decider(const LabsRegistry& registry, const FlagId& flag_id, const FeatureFlag& flag, const CohortContext& context,
          Timestamp now, StepTrace trace)
      : registry_(registry), flag_id_(flag_id), flag_(flag), context_(context), now_(now), trace_(trace) {}

  FlagDecision run() {
    using enum EvaluationReasonKind;
    using enum DecisionStepKind;
    // A guarded capability forces true before any other gate, so experiment state, kill switch and
    // rules cannot turn it off.
    if (check(GuardedCapability, flag_.guarded_capability.has_value())) {
      return finish(FlagValue::boolean(true), EvaluationReason::of(GuardedCapabilityEnforced));
    }
    const LabExperiment* experiment = registry_.experiment(flag_.experiment_id);
    // A missing, non-active or expired experiment serves the default; is_expired is strict, so at
    // exactly expires_at the experiment still passes.
    if (!check(Experiment, experiment != nullptr && experiment->status == ExperimentStatus::Active &&
                               !experiment->is_expired(now_))) {
      return finish(flag_.default_value, EvaluationReason::of(Inactive));
    }
    if (!check(FlagStatus, flag_.status == FlagStatus::Active)) {
      return finish(flag_.default_value, EvaluationReason::of(Inactive));
    }
    // Checked after the status gates, so a disabled flag under a dead experiment reports Inactive
    // rather than KillSwitchEngaged.
    if (check(KillSwitch, flag_.kill_switch_engaged)) {
      return finish(flag_.default_value, EvaluationReason::of(KillSwitchEngaged));
    }
    if (flag_.risk_level == RiskLevel::SecurityRelevant) {
      // Only security-relevant flags need consent; a held step carries the consent id that covered
      // it.
      const ConsentId* consent = covering_consent(registry_, flag_id_, flag_.experiment_id, now_);
      DecisionStep step{Consent, consent ? StepVerdict::Held : StepVerdict::NotHeld, {}, {}, {}};
      if (consent != nullptr) step.consent = *consent;
      keep(std::move(step));
      if (consent == nullptr) return finish(flag_.default_value, EvaluationReason::of(ConsentMissingOrExpired));
    }
    // Deny rules get their own first pass, so a denied subject gets the default even when an
    // earlier-indexed allow or rollout rule would match. The binary search needs subjects sorted
    // by IdOrder, as EligibilityCriteria::explicit_deny builds them.
    for (std::size_t i = 0; i < flag_.rules.size(); ++i) {
      const auto* deny = std::get_if<ExplicitDeny>(&flag_.rules[i].criteria.form);
      if (deny == nullptr) continue;
      const bool denied = std::binary_search(deny->subjects.begin(), deny->subjects.end(), context_.subject,
                                             IdOrder{});
      keep({DenyRule, denied ? StepVerdict::Held : StepVerdict::NotHeld, i, {}, {}});
      if (denied) {
        decision_.rule_index = i;
        return finish(flag_.default_value, EvaluationReason::of(ExplicitDenylist));
      }
    }
    // Second pass in declared order; the first matching rule wins, and deny rules are logged as
    // NotHeld so every index gets a step.
    for (std::size_t i = 0; i < flag_.rules.size(); ++i) {
      const EligibilityRule& rule = flag_.rules[i];
      if (std::holds_alternative<ExplicitDeny>(rule.criteria.form)) {
        keep({Rule, StepVerdict::NotHeld, i, {}, {}});
        continue;
      }
      std::optional<std::uint32_t> bucket;
      bool matched = false;
      if (const auto* rollout = std::get_if<PercentageRollout>(&rule.criteria.form)) {
        // The bucket is computed once and cached, so several rollout rules share it: bucket 37
        // matches a 50 percent rule but not a 30 percent one.
        if (!decision_.bucket) decision_.bucket = rollout_bucket(flag_.flag_key, context_.subject);
        bucket = decision_.bucket;
        matched = *bucket < rollout->percentage;
      } else {
        matched = matches(rule.criteria, flag_, context_);
      }
      keep({Rule, matched ? StepVerdict::Held : StepVerdict::NotHeld, i, bucket, {}});
      if (matched) {
        decision_.rule_index = i;
        return finish(rule.outcome, EvaluationReason::rule_matched(rule.name));
      }
    }
    // No rule matched, so the flag's default is served.
    return finish(flag_.default_value, EvaluationReason::of(Default));
  }

 private:
  // Records the gate's verdict and passes it through, so a gate is both logged and tested in one
  // expression.
  bool check(DecisionStepKind kind, bool held) {
    keep({kind, held ? StepVerdict::Held : StepVerdict::NotHeld, {}, {}, {}});
    return held;
  }

  // With StepTrace::Skip the steps list stays empty and evaluation does no extra allocation for
  // it.
  void keep(DecisionStep step) {
    if (trace_ == StepTrace::Record) decision_.steps.push_back(std::move(step));
  }

  FlagDecision finish(FlagValue value, EvaluationReason reason) {
    decision_.value = std::move(value);
    decision_.reason = std::move(reason);
    return std::move(decision_);
  }

  const LabsRegistry& registry_;
  const FlagId& flag_id_;
  const FeatureFlag& flag_;
  const CohortContext& context_;
  Timestamp now_;
  StepTrace trace_;
  // The false value and empty reason are placeholders; every return path goes through finish,
  // which overwrites them.
  FlagDecision decision_{FlagValue::boolean(false), EvaluationReason{}, {}, {}, {}};
};

}  // namespace

FlagDecision decide(const LabsRegistry& registry, const FlagId& flag_id, const FeatureFlag& flag,
                    const CohortContext& context, Timestamp now, StepTrace trace) {
  return Decider(registry, flag_id, flag, context, now, trace).run();
}

}  // namespace zz::labs
