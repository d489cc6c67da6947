/*
 * Answers OFREP flag evaluation requests with JSON bodies, one flag or all of them. read_context
 * turns the request body into a CohortContext or a Refusal, and a Refusal becomes an error body
 * through write_refusal. A flag is chosen by id or by key among those visible to the context's
 * tenant and workspace. decided evaluates it and may override the result on a stale state copy,
 * then write_success writes it. The bulk answer gets an entity tag hashed from its body, so a
 * matching If-None-Match header turns it into a 304 with an empty body.
 */
#include "serve/ofrep.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <variant>

#include "contracts/json.hpp"
#include "crypto/blake3.hpp"
#include "labs/registry.hpp"

namespace zz::serve {
namespace {

namespace json = zz::contracts::json;
using zz::labs::CohortContext;
using zz::labs::EvaluationReasonKind;
using zz::labs::FeatureFlag;
using zz::labs::FlagDecision;
using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Passes the length explicitly, so a string_view that is not null-terminated is written correctly.
void put(Writer& out, std::string_view text) { out.String(text.data(), static_cast<rapidjson::SizeType>(text.size())); }

// Writes a name followed by a string value, so the writer must already be inside an object.
void member(Writer& out, std::string_view name, std::string_view text) {
  put(out, name);
  put(out, text);
}

// Copies by the buffer's size rather than up to a terminating null.
std::string finished(const rapidjson::StringBuffer& buffer) { return {buffer.GetString(), buffer.GetSize()}; }

// A request that cannot be evaluated: its protocol error code and details.
struct Refusal {
  // The HTTP status of the answer, such as 400 or 404.
  unsigned status;
  // In every call in this file this is a string literal, so the view outlives the Refusal.
  std::string_view code;
  std::string details;
};

// The failure item or body for a refusal; `key` is left out when empty.
void write_refusal(Writer& out, std::string_view key, const Refusal& refusal) {
  out.StartObject();
  // Bulk failure items carry their key, while a whole-request refusal passes an empty key and so
  // has none.
  if (!key.empty()) member(out, "key", key);
  member(out, "errorCode", refusal.code);
  member(out, "errorDetails", refusal.details);
  out.EndObject();
}

Answer refused(std::string_view key, const Refusal& refusal) {
  rapidjson::StringBuffer buffer;
  Writer out(buffer);
  write_refusal(out, key, refusal);
  return Answer{refusal.status, finished(buffer), {}};
}

// Every malformed-context case shares status 400 and the INVALID_CONTEXT code; only the details
// differ.
Refusal invalid_context(std::string details) { return {400, "INVALID_CONTEXT", std::move(details)}; }

// The string member `name` of the context object: absent, a string, or a refusal.
std::expected<std::optional<std::string>, Refusal> string_member(const json::Value& context, const char* name) {
  const auto found = context.FindMember(name);
  // An absent member is not an error here; the caller decides whether it is required.
  if (found == context.MemberEnd()) return std::nullopt;
  // A present member of another type, such as "tenantId": 7, is refused rather than ignored.
  if (!found->value.IsString()) {
    return std::unexpected(invalid_context("context member " + std::string(name) + " must be a string"));
  }
  return std::string(found->value.GetString(), found->value.GetStringLength());
}

// The request body's context, parsed with the command line's rules.
std::expected<CohortContext, Refusal> read_context(std::string_view body, const ContextParser& parse_context) {
  auto document = json::parse(body);
  // Unparseable JSON gets PARSE_ERROR with the parser's own message as details.
  if (!document) return std::unexpected(Refusal{400, "PARSE_ERROR", document.error().message});
  if (!document->IsObject()) return std::unexpected(invalid_context("the request body must be a JSON object"));
  const auto context = document->FindMember("context");
  // A body such as {"context": []} is refused the same way as one with no context.
  if (context == document->MemberEnd() || !context->value.IsObject()) {
    return std::unexpected(invalid_context("the request body has no context object"));
  }
  const json::Value& members = context->value;
  ContextMembers given;
  auto targeting_key = string_member(members, "targetingKey");
  if (!targeting_key) return std::unexpected(targeting_key.error());
  // A missing targetingKey has its own code, but a non-string one was already refused above as
  // INVALID_CONTEXT.
  if (!*targeting_key) {
    return std::unexpected(Refusal{400, "TARGETING_KEY_MISSING", "the context has no targetingKey"});
  }
  given.targeting_key = std::move(**targeting_key);
  // Tenant and workspace are required because they decide which flags the context can see; each
  // pair binds a member name to the field that receives it.
  for (auto [name, slot] : {std::pair{"tenantId", &given.tenant_id}, std::pair{"workspaceId", &given.workspace_id}}) {
    auto text = string_member(members, name);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::unexpected(invalid_context("the context has no " + std::string(name)));
    *slot = std::move(**text);
  }
  // These members are optional: an absent one leaves its field empty.
  for (auto [name, slot] : {std::pair{"environment", &given.environment}, std::pair{"role", &given.role},
                            std::pair{"region", &given.region}, std::pair{"productId", &given.product_id},
                            std::pair{"version", &given.version}}) {
    auto text = string_member(members, name);
    if (!text) return std::unexpected(text.error());
    *slot = std::move(*text);
  }
  auto parsed = parse_context(given);
  // The parser's error text becomes the details of an INVALID_CONTEXT refusal.
  if (!parsed) return std::unexpected(invalid_context(std::move(parsed).error()));
  return std::move(*parsed);
}

// The system's own reason as metadata: a unit reason's JSON name, or the
// compact JSON text of the rule-matched object.
std::string reason_text(const zz::labs::EvaluationReason& reason) {
  // The same JSON name serves as the whole text of a unit reason and as the object key of
  // RuleMatched.
  const std::string_view name = zz::contracts::enum_row(reason.kind, zz::labs::evaluation_reasons).json;
  // For example, Default yields its bare name, while RuleMatched with rule "staff" yields
  // {"<name>":{"rule":"staff"}}.
  if (reason.kind != EvaluationReasonKind::RuleMatched) return std::string(name);
  rapidjson::StringBuffer buffer;
  Writer out(buffer);
  out.StartObject();
  put(out, name);
  out.StartObject();
  member(out, "rule", reason.rule);
  out.EndObject();
  out.EndObject();
  return finished(buffer);
}

// A decision as served: on a stale snapshot, a security-relevant flag without
// a guarded capability serves its off value whatever was decided.
struct Served {
  FlagDecision decision;
  // Set only by decided, when it replaced the decision because the copy was stale.
  bool stale = false;
};

// The members of one successful evaluation, inside its object.
void write_success(Writer& out, std::string_view key, const FlagId& id, const FeatureFlag& flag, const Served& served,
                   std::uint64_t chain_sequence) {
  const FlagDecision& decision = served.decision;
  member(out, "key", key);
  put(out, "value");
  // The value is written by its form: a bool as a JSON boolean, a percentage as a number, and
  // otherwise the variant's name as a string.
  if (const bool* on = decision.value.as_bool()) {
    out.Bool(*on);
  } else if (const std::uint8_t* percent = decision.value.as_percentage()) {
    out.Uint(*percent);
  } else {
    put(out, *decision.value.as_variant());
  }
  // A stale override always reports STALE, whatever ofrep_reason would say.
  member(out, "reason", served.stale ? std::string_view("STALE") : ofrep_reason(flag, decision));
  if (const std::string* name = decision.value.as_variant()) member(out, "variant", *name);
  put(out, "metadata");
  out.StartObject();
  // The flag id is given because the key requested may be shared or may itself be an id.
  member(out, "flagId", id.to_string());
  member(out, "reason", served.stale ? std::string("snapshot_expired") : reason_text(decision.reason));
  // A rule is named only when one decided the value; decided also clears rule_index on a stale
  // override.
  if (decision.rule_index && !served.stale) member(out, "rule", flag.rules[*decision.rule_index].name);
  put(out, "chainSequence");
  // Tells the client which state copy produced the answer.
  out.Uint64(chain_sequence);
  out.EndObject();
}

// The trace is skipped because only the decision is served.
Served decided(const EvaluationScope& scope, const FlagId& id, const FeatureFlag& flag, const CohortContext& context) {
  Served served{
      zz::labs::decide(scope.copy.registry, id, flag, context, scope.now, zz::labs::StepTrace::Skip)};
  // A stale copy overrides only security-relevant flags without a guarded capability; every other
  // flag is served as decided.
  if (scope.copy.stale_at(scope.now) && flag.risk_level == zz::labs::RiskLevel::SecurityRelevant &&
      !flag.guarded_capability) {
    // Whether a consent still covers the flag cannot be known past the
    // snapshot's expiry: the flag is treated as inactive.
    served.stale = true;
    // Falls back to the flag's default value when its kind has no off value.
    served.decision.value = zz::labs::FlagValue::off(flag.kind).value_or(flag.default_value);
    served.decision.reason = zz::labs::EvaluationReason{zz::labs::EvaluationReasonKind::Inactive, {}};
    served.decision.rule_index.reset();
  }
  // Observes the decision as served, so an override is what gets recorded.
  if (scope.observe) scope.observe(id, context, served.decision, scope.now);
  return served;
}

// For example, key beta with ids A and B gives "flag key beta is shared by flags A, B", listing
// ids in stored order.
std::string shared_key_details(std::string_view key, const std::vector<FlagId>& ids) {
  std::string details = "flag key " + std::string(key) + " is shared by flags ";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) details += ", ";
    details += ids[i].to_string();
  }
  return details;
}

// The quoted entity tag of a body: the first 128 bits of its BLAKE3 hash.
std::string entity_tag(std::string_view body) {
  // 32 hex digits are 16 bytes, which is 128 bits; the quotes make it a valid HTTP entity tag.
  // Identical bodies get identical tags.
  return "\"" + zz::crypto::blake3_hash(body).to_hex().substr(0, 32) + "\"";
}

// Whether an If-None-Match header names `etag` (or is "*"); weak tags compare
// by their opaque part, as the weak comparison does.
bool names_tag(std::string_view header, std::string_view etag) {
  std::size_t at = 0;
  while (at < header.size()) {
    // Splits the header on commas; the last item runs to the end of the header.
    std::size_t end = header.find(',', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view item = header.substr(at, end - at);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // Our tag is strong, so W/"x" matches "x" once the prefix is stripped.
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
    // Stepping past the comma ends the loop once the last item has been read.
    at = end + 1;
  }
  return false;
}

}  // namespace

std::string_view ofrep_reason(const FeatureFlag& flag, const FlagDecision& decision) {
  // Each kind has a case; UNKNOWN is reached only for a value outside the enumerators.
  switch (decision.reason.kind) {
    case EvaluationReasonKind::GuardedCapabilityEnforced:
      return "STATIC";
    case EvaluationReasonKind::RuleMatched:
      // A rule matched through a percentage rollout is a SPLIT; a RuleMatched with no rule index
      // counts as TARGETING_MATCH.
      if (decision.rule_index &&
          std::holds_alternative<zz::labs::PercentageRollout>(flag.rules[*decision.rule_index].criteria.form)) {
        return "SPLIT";
      }
      return "TARGETING_MATCH";
    // A denylist hit counts as targeting, since the subject was singled out.
    case EvaluationReasonKind::ExplicitDenylist:
      return "TARGETING_MATCH";
    case EvaluationReasonKind::Default:
      return "DEFAULT";
    // Every reason that switches the flag off maps to DISABLED.
    case EvaluationReasonKind::Inactive:
    case EvaluationReasonKind::KillSwitchEngaged:
    case EvaluationReasonKind::ConsentMissingOrExpired:
      return "DISABLED";
  }
  return "UNKNOWN";
}

Answer evaluate_flag(const EvaluationScope& scope, std::string_view key, std::string_view body) {
  const auto context = read_context(body, scope.parse_context);
  if (!context) return refused(key, context.error());
  // Visibility uses the same conditions the visible index was built with: same tenant and
  // workspace, and not retired.
  const auto visible = [&](const FeatureFlag& flag) {
    return flag.tenant_id == context->tenant_id && flag.workspace_id == context->workspace_id &&
           flag.status != zz::labs::FlagStatus::Retired;
  };

  // A flag id wins over a key of the same spelling.
  std::optional<FlagId> chosen;
  // A key that parses as an id but names an unknown or invisible flag falls through to lookup by
  // key.
  if (const auto id = FlagId::from_str(key)) {
    if (const FeatureFlag* flag = scope.copy.registry.flag(*id); flag != nullptr && visible(*flag)) chosen = *id;
  }
  if (!chosen) {
    const VisibleFlags& flags = scope.copy.visible_to(context->tenant_id, context->workspace_id);
    const auto found = flags.find(key);
    if (found == flags.end()) return refused(key, Refusal{404, "FLAG_NOT_FOUND", "flag not found: " + std::string(key)});
    // A key shared by several visible flags is ambiguous and refused rather than guessed.
    if (found->second.size() > 1) return refused(key, Refusal{400, "GENERAL", shared_key_details(key, found->second)});
    chosen = found->second.front();
  }

  // The chosen id comes from the registry or from the index built from it, so the lookup finds a
  // flag.
  const FeatureFlag& flag = *scope.copy.registry.flag(*chosen);
  const Served served = decided(scope, *chosen, flag, *context);
  rapidjson::StringBuffer buffer;
  Writer out(buffer);
  out.StartObject();
  // The key is echoed as requested, even when it was an id.
  write_success(out, key, *chosen, flag, served, scope.copy.chain_sequence);
  out.EndObject();
  return Answer{200, finished(buffer), {}};
}

Answer evaluate_flags(const EvaluationScope& scope, std::string_view body,
                      std::optional<std::string_view> if_none_match) {
  const auto context = read_context(body, scope.parse_context);
  // No key is passed, so the refusal body has no key member.
  if (!context) return refused({}, context.error());

  rapidjson::StringBuffer buffer;
  Writer out(buffer);
  out.StartObject();
  put(out, "flags");
  out.StartArray();
  for (const auto& [key, ids] : scope.copy.visible_to(context->tenant_id, context->workspace_id)) {
    // A shared key becomes a failure item inside the array, and the answer stays 200.
    if (ids.size() > 1) {
      write_refusal(out, key, Refusal{400, "GENERAL", shared_key_details(key, ids)});
      continue;
    }
    const FeatureFlag& flag = *scope.copy.registry.flag(ids.front());
    const Served served = decided(scope, ids.front(), flag, *context);
    out.StartObject();
    write_success(out, key, ids.front(), flag, served, scope.copy.chain_sequence);
    out.EndObject();
  }
  out.EndArray();
  put(out, "metadata");
  out.StartObject();
  put(out, "chainSequence");
  out.Uint64(scope.copy.chain_sequence);
  out.EndObject();
  out.EndObject();

  Answer answer{200, finished(buffer), {}};
  // The tag is computed from the full body before the 304 check, so a 304 still carries it.
  answer.etag = entity_tag(answer.body);
  if (if_none_match && names_tag(*if_none_match, answer.etag)) {
    answer.status = 304;
    answer.body.clear();
  }
  return answer;
}

}  // namespace zz::serve
