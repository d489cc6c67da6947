/*
 * Turns one flag decision into a step-by-step account for one context, without recording an
 * evaluation. explain_flag runs decide with step tracing on and passes each DecisionStep to a
 * StepWriter, which builds a text line and a JSON object side by side for it. explain_flag then
 * assembles either a compact key-sorted JSON report or a text block made of a header, the step
 * lines, the value and the reason. StepWriter keeps references to the registry, the flag and the
 * context, and looks up rules by each step's rule_index and experiment and consent records in the
 * registry to show the values that were compared.
 */
#include "commands/flag_explain.hpp"

#include <utility>
#include <variant>

#include "contracts/quote.hpp"
#include "commands/flag_text.hpp"
#include "labs/decision.hpp"

namespace zz::commands {

using support::OutputMode;
namespace {

namespace json = zz::contracts::json;
using zz::contracts::quoted_form;
using zz::labs::DecisionStep;
using zz::labs::DecisionStepKind;
using zz::labs::StepVerdict;

// Adds "s" for every count except 1, e.g. (0, "tenant") gives "0 tenants" and (1, "tenant") gives
// "1 tenant".
std::string count_of(std::size_t n, std::string_view what) {
  return std::to_string(n) + " " + std::string(what) + (n == 1 ? "" : "s");
}

// "None" for an absent time, the same word the region criterion uses for an absent region.
std::string optional_time(const std::optional<zz::labs::Timestamp>& at) {
  return at ? at->to_rfc3339() : "None";
}

// Writes each step as one text line and one JSON object.
class StepWriter {
 public:
  // All JSON values are built with the allocator of the document owned by explain_flag. steps_
  // starts as an empty array and gets one object per add.
  StepWriter(const zz::labs::LabsRegistry& registry, const zz::labs::FeatureFlag& flag,
             const zz::labs::CohortContext& context, zz::labs::Timestamp now, json::Allocator& alloc)
      : registry_(registry), flag_(flag), context_(context), now_(now), alloc_(alloc), steps_(rapidjson::kArrayType) {}

  // Each step yields a `pass` member (verdict Held), a `check` name and the values that were
  // compared, plus a text line marked "pass" or "fail".
  void add(const DecisionStep& step) {
    const bool held = step.verdict == StepVerdict::Held;
    json::ObjectBuilder object(alloc_);
    object.field("pass", held);
    std::string line;
    switch (step.kind) {
      case DecisionStepKind::GuardedCapability:
        // The capability comes from the flag itself, not from the step; nullable writes null for a
        // flag without a guard.
        object.field("check", std::string("guarded_capability")).nullable("guarded_capability", flag_.guarded_capability);
        line = "guarded capability: " + guard_text(flag_.guarded_capability);
        break;
      case DecisionStepKind::Experiment:
        line = experiment(object);
        break;
      case DecisionStepKind::FlagStatus:
        object.field("check", std::string("flag_status")).field("status", flag_.status);
        line = "flag status: " + std::string(zz::labs::display_name(flag_.status));
        break;
      case DecisionStepKind::KillSwitch:
        object.field("check", std::string("kill_switch")).field("kill_switch_engaged", flag_.kill_switch_engaged);
        line = std::string("kill switch engaged: ") + (flag_.kill_switch_engaged ? "true" : "false");
        break;
      case DecisionStepKind::Consent:
        line = consent(step, object);
        break;
      case DecisionStepKind::DenyRule:
        line = deny_rule(step, held, object);
        break;
      case DecisionStepKind::Rule:
        line = rule(step, held, object);
        break;
    }
    text_ += std::string("  ") + (held ? "pass" : "fail") + "  " + line + "\n";
    steps_.PushBack(object.build(), alloc_);
  }

  [[nodiscard]] std::string& text() { return text_; }
  // Moves the array out and leaves steps_ emptied, so this is called once, after the last add.
  [[nodiscard]] json::Value take_steps() { return std::move(steps_); }

 private:
  std::string experiment(json::ObjectBuilder& object) {
    const auto* found = registry_.experiment(flag_.experiment_id);
    object.field("check", std::string("experiment"))
        .field("experiment_id", flag_.experiment_id)
        .field("found", found != nullptr)
        .field("now", now_);
    std::string line = "experiment " + flag_.experiment_id.to_string();
    // A missing experiment still gets `status` and `expires_at`, as explicit nulls, so the JSON
    // object has the same members whether or not the experiment was found.
    if (found == nullptr) {
      object.raw("status", json::Value(rapidjson::kNullType)).raw("expires_at", json::Value(rapidjson::kNullType));
      return line + ": not found";
    }
    object.field("status", found->status).nullable("expires_at", found->expires_at);
    return line + ": status " + std::string(zz::labs::display_name(found->status)) + ", expires_at " +
           optional_time(found->expires_at) + ", now " + now_.to_rfc3339();
  }

  std::string consent(const DecisionStep& step, json::ObjectBuilder& object) {
    object.field("check", std::string("consent")).nullable("consent_id", step.consent);
    // `found` stays null when the step names no consent or the registry has no record for that id;
    // both cases give a null `expires_at` and the "none active" text.
    const auto* found = step.consent ? registry_.consent(*step.consent) : nullptr;
    std::optional<zz::labs::Timestamp> expires;
    if (found != nullptr) expires = found->expires_at;
    object.nullable("expires_at", expires);
    if (found == nullptr) return "covering consent: none active for the flag or its experiment";
    return "covering consent: " + step.consent->to_string() + ", expires_at " + found->expires_at.to_rfc3339();
  }

  // "rule 2 of 3 \"name\"", and the rule's members in the JSON object.
  std::string rule_head(const DecisionStep& step, std::string_view check, json::ObjectBuilder& object) {
    // Rule and deny-rule steps must carry a rule_index inside flag_.rules. The index is zero-based
    // and the text is one-based: index 1 of three rules reads "rule 2 of 3".
    const std::size_t index = *step.rule_index;
    const auto& rule = flag_.rules[index];
    object.field("check", std::string(check))
        .field("rule_index", static_cast<std::uint64_t>(index))
        .field("rule", rule.name)
        .field("criteria", rule.criteria)
        .field("outcome", rule.outcome);
    return "rule " + std::to_string(index + 1) + " of " + std::to_string(flag_.rules.size()) + " " +
           quoted_form(rule.name);
  }

  std::string deny_rule(const DecisionStep& step, bool held, json::ObjectBuilder& object) {
    const std::string head = rule_head(step, "deny_rule", object);
    object.field("subject", context_.subject);
    // A deny step must point at a rule whose criterion is an ExplicitDeny; std::get throws
    // std::bad_variant_access for any other form.
    const auto& deny = std::get<zz::labs::ExplicitDeny>(flag_.rules[*step.rule_index].criteria.form);
    return "deny " + head + ": explicit_deny of " + count_of(deny.subjects.size(), "subject") + ", subject " +
           context_.subject.to_string() + (held ? " listed" : " not listed");
  }

  std::string rule(const DecisionStep& step, bool held, json::ObjectBuilder& object) {
    const std::string head = rule_head(step, "rule", object);
    const auto& form = flag_.rules[*step.rule_index].criteria.form;
    // std::visit calls the Criterion overload that matches the rule's criterion form, which also
    // adds the compared context member to the JSON object.
    return head + ": " + std::visit(Criterion{*this, step, held, object}, form);
  }

  // The text of one criterion against the context; the compared context
  // member goes into the JSON object under its recorded name.
  struct Criterion {
    // A nested struct may read StepWriter's private members, which is how context() reaches
    // context_.
    StepWriter& writer;
    const DecisionStep& step;
    bool held;
    json::ObjectBuilder& object;
    const zz::labs::CohortContext& context() const { return writer.context_; }
    // Wording for the membership criteria (tenants, workspaces, subjects), where `held` means the
    // context value is in the rule's list.
    std::string listed() const { return held ? " listed" : " not listed"; }

    std::string operator()(const zz::labs::TenantIn& c) const {
      object.field("tenant_id", context().tenant_id);
      return "tenant_in " + count_of(c.tenants.size(), "tenant") + ", context tenant " +
             context().tenant_id.to_string() + listed();
    }
    std::string operator()(const zz::labs::WorkspaceIn& c) const {
      object.field("workspace_id", context().workspace_id);
      return "workspace_in " + count_of(c.workspaces.size(), "workspace") + ", context workspace " +
             context().workspace_id.to_string() + listed();
    }
    std::string operator()(const zz::labs::EnvironmentIs& c) const {
      object.field("environment", context().environment);
      return "environment_is " + std::string(zz::labs::display_name(c.environment)) +
             ", context environment " + std::string(zz::labs::display_name(context().environment));
    }
    std::string operator()(const zz::labs::RegionIs& c) const {
      // The context region is optional, so it is written as null in JSON and shown as None in text
      // when absent.
      object.nullable("region", context().region);
      return "region_is " + quoted_form(c.region.as_str()) + ", context region " +
             (context().region ? quoted_form(context().region->as_str()) : std::string("None"));
    }
    std::string operator()(const zz::labs::RoleIs& c) const {
      object.field("role", context().role);
      return "role_is " + std::string(zz::policy::display_name(c.role)) + ", context role " +
             std::string(zz::policy::display_name(context().role));
    }
    std::string operator()(const zz::labs::ExplicitAllow& c) const {
      object.field("subject", context().subject);
      return "explicit_allow of " + count_of(c.subjects.size(), "subject") + ", subject " +
             context().subject.to_string() + listed();
    }
    // Deny rules are judged in the separate DenyRule step, so in the rule pass this form only
    // explains itself and adds no member to the JSON object.
    std::string operator()(const zz::labs::ExplicitDeny&) const {
      return "explicit_deny, never matched here (the deny pass decides it)";
    }
    std::string operator()(const zz::labs::PercentageRollout& c) const {
      // Percentage steps must carry a bucket. For example, percentage 25 with bucket 17 held gives
      // "percentage_rollout 25, bucket 17 < 25", and bucket 40 gives "bucket 40 >= 25".
      object.field("bucket", *step.bucket).field("threshold", c.percentage);
      return "percentage_rollout " + std::to_string(unsigned{c.percentage}) + ", bucket " +
             std::to_string(*step.bucket) + (held ? " < " : " >= ") + std::to_string(unsigned{c.percentage});
    }
  };

  // References to caller-owned objects: a StepWriter must not outlive the registry, flag, context
  // or document allocator it was built from.
  const zz::labs::LabsRegistry& registry_;
  const zz::labs::FeatureFlag& flag_;
  const zz::labs::CohortContext& context_;
  zz::labs::Timestamp now_;
  json::Allocator& alloc_;
  json::Value steps_;
  std::string text_;
};

}  // namespace

// An unknown flag id ends with flag_not_found before decide runs. Otherwise StepTrace::Record
// makes decide fill decision.steps, which are rendered in order.
std::expected<std::string, zz::labs::EngineError> explain_flag(const zz::labs::LabsRegistry& registry,
                                                                     const zz::labs::FlagId& flag_id,
                                                                     const zz::labs::CohortContext& context,
                                                                     zz::labs::Timestamp now, OutputMode mode) {
  const auto* flag = registry.flag(flag_id);
  if (flag == nullptr) return std::unexpected(zz::labs::EngineError::flag_not_found(flag_id));
  const zz::labs::FlagDecision decision =
      zz::labs::decide(registry, flag_id, *flag, context, now, zz::labs::StepTrace::Record);

  json::Document doc;
  auto& alloc = doc.GetAllocator();
  StepWriter writer(registry, *flag, context, now, alloc);
  for (const DecisionStep& step : decision.steps) writer.add(step);

  // The report has `bucket` (null when the decision has none), `reason`, `result` and `steps`.
  // write_compact_sorted writes the keys in sorted order, one line ending in a newline.
  if (mode == OutputMode::Json) {
    json::Value steps = writer.take_steps();
    const json::Value report = json::ObjectBuilder(alloc)
                                   .nullable("bucket", decision.bucket)
                                   .field("reason", decision.reason)
                                   .field("result", one_line(decision.value))
                                   .raw("steps", std::move(steps))
                                   .build();
    return json::write_compact_sorted(report) + "\n";
  }
  // The text header names the flag, its quoted key, the subject and the evaluation time. The step
  // lines, the served value and the reason follow it.
  std::string out = "flag " + flag_id.to_string() + " " + quoted_form(flag->flag_key) + " for subject " +
                    context.subject.to_string() + " at " + now.to_rfc3339() + "\n";
  out += writer.text();
  out += "value: " + one_line(decision.value) + "\n";
  out += "reason: " + reason_text(decision.reason) + "\n";
  return out;
}

}  // namespace zz::commands
