#pragma once
// The protocol's answers, without the transport: request bodies in, status,
// JSON body and entity tag out. Every value comes from the one shared decision
// (labs/decision.hpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "labs/decision.hpp"
#include "serve/context_members.hpp"
#include "serve/state_copy.hpp"

namespace zz::serve {

// One HTTP answer. An empty body is sent as no body at all.
struct Answer {
  unsigned status = 200;
  std::string body;
  // The entity tag (with its quotes); empty when the answer has none.
  std::string etag;
};

// Told of every decision served, for the counters and the evaluation log.
using EvaluationObserver = std::function<void(const FlagId& flag_id, const zz::labs::CohortContext& context,
                                              const zz::labs::FlagDecision& decision, Timestamp now)>;

// Everything an evaluation needs besides the request.
struct EvaluationScope {
  const StateCopy& copy;
  Timestamp now;
  const ContextParser& parse_context;
  const EvaluationObserver& observe;
};

// The protocol's resolution reason of a decision: STATIC for a guarded
// capability, SPLIT for a matched percentage rollout, TARGETING_MATCH for any
// other matched rule and the denylist, DEFAULT when no rule matched, DISABLED
// for inactive, kill switch and missing consent.
[[nodiscard]] std::string_view ofrep_reason(const zz::labs::FeatureFlag& flag,
                                            const zz::labs::FlagDecision& decision);

// POST /ofrep/v1/evaluate/flags/{key}: `key` is a visible flag's id or its key.
[[nodiscard]] Answer evaluate_flag(const EvaluationScope& scope, std::string_view key, std::string_view body);

// POST /ofrep/v1/evaluate/flags: every flag visible to the context, by key;
// 304 without a body when `if_none_match` names the answer's entity tag.
[[nodiscard]] Answer evaluate_flags(const EvaluationScope& scope, std::string_view body,
                                    std::optional<std::string_view> if_none_match);

}  // namespace zz::serve
