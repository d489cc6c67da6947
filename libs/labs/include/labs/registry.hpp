#pragma once
// LabsRegistry: the one aggregate that owns every experiment, flag, consent and
// recorded flag evaluation.

#include <deque>
#include <expected>

#include "contracts/json.hpp"
#include "labs/consent.hpp"
#include "labs/decision.hpp"
#include "labs/errors.hpp"
#include "labs/evaluation.hpp"
#include "labs/experiment.hpp"
#include "labs/flag.hpp"
#include "labs/ids.hpp"

namespace zz::labs {

struct LabsRegistry {
  // Every experiment ever created, by ascending id bytes.
  IdMap<ExperimentId, LabExperiment> experiments;
  // Every flag ever created, by ascending id bytes.
  IdMap<FlagId, FeatureFlag> flags;
  // Every consent ever granted, revoked ones included, by ascending id bytes.
  IdMap<ConsentId, ExperimentConsent> consents;
  // Recorded flag evaluations, oldest first; evaluate keeps at most
  // max_recorded_evaluations of them (a deque, so dropping the oldest is cheap).
  std::deque<FlagEvaluation> evaluations;

  // The record stored under `id`, or nullptr when there is none.
  [[nodiscard]] const LabExperiment* experiment(const ExperimentId& id) const;
  [[nodiscard]] LabExperiment* experiment(const ExperimentId& id);
  [[nodiscard]] const FeatureFlag* flag(const FlagId& id) const;
  [[nodiscard]] FeatureFlag* flag(const FlagId& id);
  [[nodiscard]] const ExperimentConsent* consent(const ConsentId& id) const;
  [[nodiscard]] ExperimentConsent* consent(const ConsentId& id);

  // The value the flag under `flag_id` serves for `context` at `now`, as
  // decide() gives it, recorded with its reason (see record). An unknown flag
  // fails with FlagNotFound and records nothing.
  [[nodiscard]] std::expected<FlagValue, EngineError> evaluate(const FlagId& flag_id, const CohortContext& context,
                                                               Timestamp now);
  // Appends the FlagEvaluation of `decision` for `context` to `evaluations`,
  // dropping the oldest beyond max_recorded_evaluations.
  void record(const FlagId& flag_id, const CohortContext& context, FlagDecision decision, Timestamp now);

  friend bool operator==(const LabsRegistry&, const LabsRegistry&) = default;
};

}  // namespace zz::labs

namespace zz::contracts::json {

// A map of records keyed by one kind of identifier: an object whose member
// names are the ids' text forms, in ascending id order. A name that is not a
// UUID fails with "UUID parsing failed: {reason}", a record failing its own
// checks with that record's message; a name given twice keeps the later entry.
template <class Tag, class Record>
struct Codec<zz::labs::IdMap<Id<Tag>, Record>> {
  using Map = zz::labs::IdMap<Id<Tag>, Record>;
  static Read<Map> read(const Value& v) {
    if (!v.IsObject()) return std::unexpected(invalid_type(v, "a map"));
    Map out;
    for (const auto& member : v.GetObject()) {
      auto key = Uuid::parse(std::string_view(member.name.GetString(), member.name.GetStringLength()));
      if (!key) return std::unexpected(uuid_parse_error(key.error()));
      auto record = ZZ_TRY(Codec<Record>::read(member.value));
      out.insert_or_assign(Id<Tag>::from_uuid(*key), std::move(record));
    }
    return out;
  }
  static void emit(const Map& records, Emitter& out) {
    out.start_object();
    for (const auto& [id, record] : records) {
      const auto key = id.uuid().hyphenated();
      out.key(std::string_view(key.data(), key.size()));
      zz::contracts::json::emit(record, out);
    }
    out.end_object();
  }
  static Value write(const Map& records, Allocator& alloc) { return write_from_emit(records, alloc); }
};

// An object with `experiments`, `flags`, `consents` (objects keyed by the ids'
// text forms) and `evaluations` (an array, oldest first, kept whole when read),
// all four required. A key that is not
// a UUID fails with "UUID parsing failed: {reason}", a record failing its own
// checks fails with that record's message, and a key named twice keeps the later
// entry. Keys are not compared with the ids inside the records.
template <>
struct Codec<zz::labs::LabsRegistry> {
  static Read<zz::labs::LabsRegistry> read(const Value& v);
  static Value write(const zz::labs::LabsRegistry& registry, Allocator& alloc);
  static void emit(const zz::labs::LabsRegistry& registry, Emitter& out);
};

}  // namespace zz::contracts::json
