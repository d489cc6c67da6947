/*
 * Gives LabsRegistry id lookups over its experiment, flag and consent maps, and converts the whole
 * registry to and from JSON. Reading opens an object against the four member names experiments,
 * flags, consents and evaluations, and fails if any is missing. Writing goes through the emitter,
 * and write builds its Value from that same emit path, so both outputs share one member order.
 */
#include "labs/registry.hpp"

#include <string>
#include <string_view>

namespace zz::labs {

// Each lookup returns nullptr for an unknown id and otherwise a pointer to the stored record.
// Callers such as the flag operations change records in place through the non-const overloads.
const LabExperiment* LabsRegistry::experiment(const ExperimentId& id) const {
  auto found = experiments.find(id);
  return found == experiments.end() ? nullptr : &found->second;
}

LabExperiment* LabsRegistry::experiment(const ExperimentId& id) {
  auto found = experiments.find(id);
  return found == experiments.end() ? nullptr : &found->second;
}

const FeatureFlag* LabsRegistry::flag(const FlagId& id) const {
  auto found = flags.find(id);
  return found == flags.end() ? nullptr : &found->second;
}

FeatureFlag* LabsRegistry::flag(const FlagId& id) {
  auto found = flags.find(id);
  return found == flags.end() ? nullptr : &found->second;
}

const ExperimentConsent* LabsRegistry::consent(const ConsentId& id) const {
  auto found = consents.find(id);
  return found == consents.end() ? nullptr : &found->second;
}

ExperimentConsent* LabsRegistry::consent(const ConsentId& id) {
  auto found = consents.find(id);
  return found == consents.end() ? nullptr : &found->second;
}

}  // namespace zz::labs

namespace zz::contracts::json {

using zz::labs::LabsRegistry;

namespace {

// Accepts only an array. Elements are read in order, and the first one that fails aborts the whole
// read, so no partial deque is returned. An empty array gives an empty deque.
Read<std::deque<zz::labs::FlagEvaluation>> read_evaluations(const Value& v) {
  if (!v.IsArray()) return std::unexpected(invalid_type(v, "a sequence"));
  std::deque<zz::labs::FlagEvaluation> out;
  for (const Value& element : v.GetArray()) out.push_back(ZZ_TRY(Codec<zz::labs::FlagEvaluation>::read(element)));
  return out;
}

void emit_evaluations(const std::deque<zz::labs::FlagEvaluation>& evaluations, Emitter& out) {
  out.start_array();
  for (const auto& evaluation : evaluations) emit(evaluation, out);
  out.end_array();
}

// Looks up the member, reports missing_field when it is absent, and decodes it with the IdMap
// codec keyed by Id<Tag>.
template <class Tag, class Record>
Read<zz::labs::IdMap<Id<Tag>, Record>> required_id_map(const ObjectReader& object, std::string_view name) {
  const Value* v = object.find(name);
  if (v == nullptr) return std::unexpected(missing_field(name));
  return Codec<zz::labs::IdMap<Id<Tag>, Record>>::read(*v);
}

}  // namespace

// Members are read in the order experiments, flags, consents, evaluations, and the first error is
// returned. evaluations gets its own missing-field check because it is read by read_evaluations
// rather than required_id_map.
Read<LabsRegistry> Codec<LabsRegistry>::read(const Value& v) {
  const auto object =
      ZZ_TRY(ObjectReader::open(v, "struct LabsRegistry", {"experiments", "flags", "consents", "evaluations"}));
  LabsRegistry registry;
  registry.experiments =
      ZZ_TRY((required_id_map<zz::labs::ExperimentIdTag, zz::labs::LabExperiment>(object, "experiments")));
  registry.flags = ZZ_TRY((required_id_map<zz::labs::FlagIdTag, zz::labs::FeatureFlag>(object, "flags")));
  registry.consents =
      ZZ_TRY((required_id_map<zz::labs::ConsentIdTag, zz::labs::ExperimentConsent>(object, "consents")));
  const Value* evaluations = object.find("evaluations");
  if (evaluations == nullptr) return std::unexpected(missing_field("evaluations"));
  registry.evaluations = ZZ_TRY(read_evaluations(*evaluations));
  return registry;
}

Value Codec<LabsRegistry>::write(const LabsRegistry& registry, Allocator& alloc) {
  return write_from_emit(registry, alloc);
}

// Members are emitted in the same order they are read, and object.end closes the object after the
// last member.
void Codec<LabsRegistry>::emit(const LabsRegistry& registry, Emitter& out) {
  ObjectEmitter object(out);
  zz::contracts::json::emit(registry.experiments, object.member("experiments"));
  zz::contracts::json::emit(registry.flags, object.member("flags"));
  zz::contracts::json::emit(registry.consents, object.member("consents"));
  emit_evaluations(registry.evaluations, object.member("evaluations"));
  object.end();
}

}  // namespace zz::contracts::json
