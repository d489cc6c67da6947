#pragma once
// LabsRegistry: the one aggregate that owns every experiment, flag, consent and
// recorded flag evaluation.

#include <map>
#include <vector>

#include "contracts/json.hpp"
#include "labs/experiment.hpp"
#include "labs/ids.hpp"
#include "contracts/owned_json.hpp"

namespace vellari_engine {

// Records this build stores without modelling them; each alias is replaced by
// its typed record (with its own JSON codec) once that record exists.
using FlagRecord = tandrel_contracts::json::OwnedJson;
using ConsentRecord = tandrel_contracts::json::OwnedJson;
using EvaluationRecord = tandrel_contracts::json::OwnedJson;

struct LabsRegistry {
  // Every experiment ever created, by ascending id bytes.
  std::map<ExperimentId, LabExperiment> experiments;
  // Every flag ever created, by ascending id bytes.
  std::map<FlagId, FlagRecord> flags;
  // Every consent ever granted, revoked ones included, by ascending id bytes.
  std::map<ConsentId, ConsentRecord> consents;
  // Recorded flag evaluations, oldest first.
  std::vector<EvaluationRecord> evaluations;

  // The experiment stored under `id`, or nullptr when there is none.
  [[nodiscard]] const LabExperiment* experiment(const ExperimentId& id) const;
  [[nodiscard]] LabExperiment* experiment(const ExperimentId& id);

  friend bool operator==(const LabsRegistry&, const LabsRegistry&) = default;
};

}  // namespace vellari_engine

namespace tandrel_contracts::json {

// An object with `experiments`, `flags`, `consents` (objects keyed by the ids'
// text forms) and `evaluations` (an array), all four required. A key that is not
// a UUID fails with "UUID parsing failed: {reason}", a record failing its own
// checks fails with that record's message, and a key named twice keeps the later
// entry. Keys are not compared with the ids inside the records.
template <>
struct Codec<vellari_engine::LabsRegistry> {
  static Read<vellari_engine::LabsRegistry> read(const Value& v);
  static Value write(const vellari_engine::LabsRegistry& registry, Allocator& alloc);
};

}  // namespace tandrel_contracts::json
