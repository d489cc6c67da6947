/*
 * Evaluates flags for a cohort and keeps a bounded log of the results. rollout_bucket hashes flag
 * key and subject uuid with BLAKE3 into a stable bucket 0..99, and matches dispatches one
 * criterion to Matcher. context_json and context_hash serialise the context through Sink and
 * write_context; the hash uses a per-thread buffer. LabsRegistry::evaluate looks up the flag and
 * runs decide without tracing. record then appends a FlagEvaluation holding the context hash, not
 * the context, and drops the oldest entries beyond max_recorded_evaluations. The JSON codecs read
 * and write FlagEvaluation through a field table.
 */
#include "labs/evaluation.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "contracts/enum_table.hpp"
#include "contracts/json_record.hpp"
#include "crypto/blake3.hpp"
#include "labs/decision.hpp"
#include "labs/registry.hpp"

namespace zz::labs {

// Hashes the key bytes followed by the 16 uuid bytes, reads the first four digest bytes big-endian
// and takes them mod 100. The same flag and subject always land in the same bucket. Example:
// leading bytes 00 00 01 2C give 300, bucket 0. Callers compare bucket < percentage, so 0 admits
// nobody and 100 admits everyone.
std::uint32_t rollout_bucket(std::string_view flag_key, const Pseudonym& subject) {
  // Keys are short, so the bytes usually fit on the stack.
  constexpr std::size_t uuid_size = 16;
  std::array<std::uint8_t, 256> small{};
  std::string large;
  std::span<const std::uint8_t> bytes;
  const auto& uuid = subject.uuid().bytes;
  // Keys up to 240 bytes fit with the uuid in the 256-byte stack array.
  if (flag_key.size() + uuid_size <= small.size()) {
    std::copy(flag_key.begin(), flag_key.end(), small.begin());
    std::copy(uuid.begin(), uuid.end(), small.begin() + static_cast<std::ptrdiff_t>(flag_key.size()));
    bytes = std::span<const std::uint8_t>(small.data(), flag_key.size() + uuid_size);
  } else {
    large.reserve(flag_key.size() + uuid_size);
    large.append(flag_key);
    large.append(reinterpret_cast<const char*>(uuid.data()), uuid.size());
    bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(large.data()), large.size());
  }
  const auto digest = zz::crypto::blake3_hash(bytes).digest;
  const std::uint32_t first = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                              (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  return first % 100;
}

namespace {

// Binary search, so the set must be sorted by IdOrder as as_set in flag.cpp leaves it.
template <class IdType>
bool contains(const std::vector<IdType>& set, const IdType& id) {
  return std::binary_search(set.begin(), set.end(), id, IdOrder{});
}

struct Matcher {
  const FeatureFlag& flag;
  const CohortContext& context;
  bool operator()(const TenantIn& c) const { return contains(c.tenants, context.tenant_id); }
  bool operator()(const WorkspaceIn& c) const { return contains(c.workspaces, context.workspace_id); }
  bool operator()(const EnvironmentIs& c) const { return c.environment == context.environment; }
  // A context without a region never matches a region rule.
  bool operator()(const RegionIs& c) const { return context.region && context.region->as_str() == c.region.as_str(); }
  bool operator()(const RoleIs& c) const { return c.role == context.role; }
  bool operator()(const ExplicitAllow& c) const { return contains(c.subjects, context.subject); }
  // Deny is never a positive match here; decide handles deny rules in its own pass before the
  // others.
  bool operator()(const ExplicitDeny&) const { return false; }
  // Recomputes the bucket on every call, unlike Decider, which caches it per decision.
  bool operator()(const PercentageRollout& c) const {
    return rollout_bucket(flag.flag_key, context.subject) < c.percentage;
  }
};

// Writes the context's JSON tokens into a string without temporaries.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {}
  void add(char c) { out_.push_back(c); }
  void add(std::string_view text) { out_.append(text); }
  // Writes the canonical lowercase 8-4-4-4-12 form in quotes: 32 hex digits, 4 dashes and 2 quotes
  // fill the 38-char array exactly.
  void add_uuid(const zz::contracts::Uuid& uuid) {
    static constexpr char digits[] = "0123456789abcdef";
    std::array<char, 38> text{};
    std::size_t at = 0;
    text[at++] = '"';
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
      text[at++] = digits[uuid.bytes[i] >> 4];
      text[at++] = digits[uuid.bytes[i] & 0x0F];
    }
    text[at++] = '"';
    add(std::string_view(text.data(), at));
  }
  // Goes through the JSON library's string writer, so quotes and control characters in the text
  // are escaped.
  void add_text(std::string_view text) { zz::contracts::json::append_json_string(out_, text); }
  void add_optional_text(const std::optional<std::string>& text) {
    if (text) {
      add_text(*text);
    } else {
      add("null");
    }
  }

 private:
  std::string& out_;
};

// The field order and formatting here define context_hash; reordering or reformatting any field
// changes every recorded hash.
void write_context(Sink& out, const CohortContext& context) {
  out.add("{\"tenant_id\":");
  out.add_uuid(context.tenant_id.uuid());
  out.add(",\"workspace_id\":");
  out.add_uuid(context.workspace_id.uuid());
  out.add(",\"product_id\":");
  out.add_optional_text(context.product_id);
  // Enum names are written between literal quotes without escaping, unlike the free-text fields.
  out.add(",\"environment\":\"");
  out.add(json_name(context.environment));
  out.add("\",\"region\":");
  if (context.region) {
    out.add_text(context.region->as_str());
  } else {
    out.add("null");
  }
  out.add(",\"role\":\"");
  out.add(zz::policy::json_name(context.role));
  out.add("\",\"version\":");
  out.add_optional_text(context.version);
  out.add(",\"subject\":");
  out.add_uuid(context.subject.uuid());
  out.add('}');
}

}  // namespace

bool matches(const EligibilityCriteria& criteria, const FeatureFlag& flag, const CohortContext& context) {
  return std::visit(Matcher{flag, context}, criteria.form);
}

std::string context_json(const CohortContext& context) {
  std::string out;
  // Initial capacity chosen to cover a typical context so the string seldom regrows.
  out.reserve(320);
  Sink sink(out);
  write_context(sink, context);
  return out;
}

ContentHash context_hash(const CohortContext& context) {
  // One buffer per thread, kept between calls: recording an evaluation then
  // costs no allocation once the buffer has grown to a context's size.
  thread_local std::string buffer;
  // clear keeps the capacity, which is what lets later calls skip allocation.
  buffer.clear();
  Sink sink(buffer);
  write_context(sink, context);
  return zz::crypto::blake3_hash(buffer);
}

std::expected<FlagValue, EngineError> LabsRegistry::evaluate(const FlagId& flag_id, const CohortContext& context,
                                                             Timestamp now) {
  // An unknown flag id is an error; decide is only reached with a real flag.
  const FeatureFlag* found = flag(flag_id);
  if (found == nullptr) return std::unexpected(EngineError::flag_not_found(flag_id));
  FlagDecision decision = decide(*this, flag_id, *found, context, now, StepTrace::Skip);
  // Copied before the decision is moved into record, so the caller still gets the value.
  FlagValue served = decision.value;
  record(flag_id, context, std::move(decision), now);
  return served;
}

// Stores a hash of the context rather than the context itself, then trims from the front, so the
// log keeps the newest max_recorded_evaluations entries in arrival order.
void LabsRegistry::record(const FlagId& flag_id, const CohortContext& context, FlagDecision decision, Timestamp now) {
  evaluations.push_back(FlagEvaluation{
      .flag_id = flag_id,
      .tenant_id = context.tenant_id,
      .workspace_id = context.workspace_id,
      .subject = context.subject,
      .context_hash = context_hash(context),
      .result = std::move(decision.value),
      .reason = std::move(decision.reason),
      .evaluated_at = now,
  });
  while (evaluations.size() > max_recorded_evaluations) evaluations.pop_front();
}

}  // namespace zz::labs

namespace zz::labs {
namespace {

namespace json = zz::contracts::json;

// One field table drives read, write and emit, so the three formats cannot drift apart.
constexpr auto evaluation_fields = json::record_fields<FlagEvaluation>(
    "struct FlagEvaluation", "FlagEvaluation",  //
    json::required("flag_id", &FlagEvaluation::flag_id),
    json::required("tenant_id", &FlagEvaluation::tenant_id),
    json::required("workspace_id", &FlagEvaluation::workspace_id),
    json::required("subject", &FlagEvaluation::subject),
    json::required("context_hash", &FlagEvaluation::context_hash),
    json::required("result", &FlagEvaluation::result),  //
    json::required("reason", &FlagEvaluation::reason),
    json::required("evaluated_at", &FlagEvaluation::evaluated_at));

}  // namespace
}  // namespace zz::labs

namespace zz::contracts::json {

using zz::labs::EvaluationReason;
using zz::labs::EvaluationReasonKind;
using zz::labs::FlagEvaluation;

using zz::labs::evaluation_reasons;

// Accepts either a bare kind string for kinds without data, or an object with exactly one key
// naming RuleMatched whose value is an object holding the rule name.
Read<EvaluationReason> Codec<EvaluationReason>::read(const Value& v) {
  if (v.IsString()) {
    const auto kind = ZZ_TRY(read_enum(v, evaluation_reasons));
    // RuleMatched carries a rule name, so the bare string form is rejected for it.
    if (kind == EvaluationReasonKind::RuleMatched) {
      return std::unexpected(invalid_type(v, "struct variant EvaluationReason::RuleMatched"));
    }
    return EvaluationReason::of(kind);
  }
  if (!v.IsObject()) return std::unexpected(invalid_type(v, "enum EvaluationReason"));
  if (v.MemberCount() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
  const auto& member = *v.MemberBegin();
  const auto kind = ZZ_TRY(read_enum(member.name, evaluation_reasons));
  // The object form is reserved for RuleMatched; any other kind must use the bare string form.
  if (kind != EvaluationReasonKind::RuleMatched) {
    return std::unexpected(invalid_type(member.value, "unit variant"));
  }
  const auto object = ZZ_TRY(ObjectReader::open(member.value, "struct variant EvaluationReason::RuleMatched", {"rule"}));
  return EvaluationReason::rule_matched(ZZ_TRY(object.required<std::string>("rule")));
}

// Mirrors read: plain kinds become a bare string, and RuleMatched becomes a one-key object
// wrapping {"rule": name}.
Value Codec<EvaluationReason>::write(const EvaluationReason& reason, Allocator& alloc) {
  if (reason.kind != EvaluationReasonKind::RuleMatched) return write_enum(reason.kind, evaluation_reasons, alloc);
  Value inner = ObjectBuilder(alloc).field("rule", reason.rule).build();
  Value object(rapidjson::kObjectType);
  object.AddMember(write_enum(EvaluationReasonKind::RuleMatched, evaluation_reasons, alloc), inner, alloc);
  return object;
}

Read<FlagEvaluation> Codec<FlagEvaluation>::read(const Value& v) {
  return read_record(v, zz::labs::evaluation_fields);
}

Value Codec<FlagEvaluation>::write(const FlagEvaluation& evaluation, Allocator& alloc) {
  return write_record(evaluation, zz::labs::evaluation_fields, alloc);
}

void Codec<FlagEvaluation>::emit(const FlagEvaluation& evaluation, Emitter& out) {
  emit_record(evaluation, zz::labs::evaluation_fields, out);
}

}  // namespace zz::contracts::json
