#pragma once
// What flag evaluation works with and leaves behind: the context of one
// request, the reason a value was served, the recorded FlagEvaluation, and the
// pure parts of the decision (criterion matching, rollout buckets, the
// context's hash). The decision itself is decide() in labs/decision.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/content_hash.hpp"
#include "contracts/enum_table.hpp"
#include "contracts/json.hpp"
#include "labs/flag.hpp"
#include "labs/ids.hpp"

namespace zz::labs {

using zz::contracts::ContentHash;

// The request a flag is evaluated for; never stored, only hashed.
struct CohortContext {
  TenantId tenant_id;
  WorkspaceId workspace_id;
  std::optional<std::string> product_id;  // only hashed
  EnvironmentTier environment;
  std::optional<RegionId> region;
  PolicyActorType role;
  std::optional<std::string> version;  // version of the requesting software; only hashed
  Pseudonym subject;

  friend bool operator==(const CohortContext&, const CohortContext&) = default;
};

// Why a value was served, in the order evaluation decides.
enum class EvaluationReasonKind : std::uint8_t {
  GuardedCapabilityEnforced,
  Inactive,
  KillSwitchEngaged,
  ConsentMissingOrExpired,
  ExplicitDenylist,
  RuleMatched,
  Default,
};

// Each kind's JSON and display spellings. The JSON name of RuleMatched is the
// member of its object form {"rule_matched": {"rule": name}}; every other kind
// is stored as its name.
inline constexpr zz::contracts::EnumTable<EvaluationReasonKind, 7> evaluation_reasons{{
    {EvaluationReasonKind::GuardedCapabilityEnforced, "guarded_capability_enforced", "GuardedCapabilityEnforced"},
    {EvaluationReasonKind::Inactive, "inactive", "Inactive"},
    {EvaluationReasonKind::KillSwitchEngaged, "kill_switch_engaged", "KillSwitchEngaged"},
    {EvaluationReasonKind::ConsentMissingOrExpired, "consent_missing_or_expired", "ConsentMissingOrExpired"},
    {EvaluationReasonKind::ExplicitDenylist, "explicit_denylist", "ExplicitDenylist"},
    {EvaluationReasonKind::RuleMatched, "rule_matched", "RuleMatched"},
    {EvaluationReasonKind::Default, "default", "Default"},
}};
static_assert(zz::contracts::in_declaration_order(evaluation_reasons));

struct EvaluationReason {
  EvaluationReasonKind kind = EvaluationReasonKind::Default;
  std::string rule;  // the matched rule's name; empty for the other kinds

  [[nodiscard]] static EvaluationReason of(EvaluationReasonKind kind) { return {kind, {}}; }
  [[nodiscard]] static EvaluationReason rule_matched(std::string rule) {
    return {EvaluationReasonKind::RuleMatched, std::move(rule)};
  }

  friend bool operator==(const EvaluationReason&, const EvaluationReason&) = default;
};

// One recorded evaluation.
struct FlagEvaluation {
  FlagId flag_id;
  TenantId tenant_id;        // the context's, not the flag's
  WorkspaceId workspace_id;  // the context's
  Pseudonym subject;
  ContentHash context_hash;  // of context_json(context)
  FlagValue result;
  EvaluationReason reason;
  Timestamp evaluated_at;

  friend bool operator==(const FlagEvaluation&, const FlagEvaluation&) = default;
};

// The evaluation log keeps this many of the newest entries.
inline constexpr std::size_t max_recorded_evaluations = 10'000;

// The subject's rollout bucket (0 to 99) for a flag key: the first four bytes
// of BLAKE3(flag_key bytes followed by the subject's 16 UUID bytes), read as a
// big-endian unsigned integer, modulo 100.
[[nodiscard]] std::uint32_t rollout_bucket(std::string_view flag_key, const Pseudonym& subject);

// Whether `criteria` applies to `context` for `flag` (whose key decides the
// rollout bucket). explicit_deny never matches here: evaluation handles it in
// its own pass before all other rules.
[[nodiscard]] bool matches(const EligibilityCriteria& criteria, const FeatureFlag& flag, const CohortContext& context);

// The context as compact JSON with the members tenant_id, workspace_id,
// product_id, environment, region, role, version, subject in this fixed order;
// absent product_id, region and version written as null.
[[nodiscard]] std::string context_json(const CohortContext& context);
// The BLAKE3 content hash of context_json(context).
[[nodiscard]] ContentHash context_hash(const CohortContext& context);

}  // namespace zz::labs

namespace zz::contracts::json {

template <>
struct Codec<zz::labs::EvaluationReason> {
  static Read<zz::labs::EvaluationReason> read(const Value& v);
  static Value write(const zz::labs::EvaluationReason& reason, Allocator& alloc);
};

// Members in record order, all required.
template <>
struct Codec<zz::labs::FlagEvaluation> {
  static Read<zz::labs::FlagEvaluation> read(const Value& v);
  static Value write(const zz::labs::FlagEvaluation& evaluation, Allocator& alloc);
  static void emit(const zz::labs::FlagEvaluation& evaluation, Emitter& out);
};

}  // namespace zz::contracts::json
