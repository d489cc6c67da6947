#include "labs/registry.hpp"

#include <string>
#include <string_view>

namespace vellari_engine {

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

}  // namespace vellari_engine

namespace tandrel_contracts::json {

using vellari_engine::LabsRegistry;

namespace {

Read<std::deque<vellari_engine::FlagEvaluation>> read_evaluations(const Value& v) {
  if (!v.IsArray()) return std::unexpected(invalid_type(v, "a sequence"));
  std::deque<vellari_engine::FlagEvaluation> out;
  for (const Value& element : v.GetArray()) out.push_back(ZZ_TRY(Codec<vellari_engine::FlagEvaluation>::read(element)));
  return out;
}

void emit_evaluations(const std::deque<vellari_engine::FlagEvaluation>& evaluations, Emitter& out) {
  out.start_array();
  for (const auto& evaluation : evaluations) emit(evaluation, out);
  out.end_array();
}

template <class Tag, class Record>
Read<vellari_engine::IdMap<Id<Tag>, Record>> required_id_map(const ObjectReader& object, std::string_view name) {
  const Value* v = object.find(name);
  if (v == nullptr) return std::unexpected(missing_field(name));
  return Codec<vellari_engine::IdMap<Id<Tag>, Record>>::read(*v);
}

}  // namespace

Read<LabsRegistry> Codec<LabsRegistry>::read(const Value& v) {
  const auto object =
      ZZ_TRY(ObjectReader::open(v, "struct LabsRegistry", {"experiments", "flags", "consents", "evaluations"}));
  LabsRegistry registry;
  registry.experiments =
      ZZ_TRY((required_id_map<vellari_engine::ExperimentIdTag, vellari_engine::LabExperiment>(object, "experiments")));
  registry.flags = ZZ_TRY((required_id_map<vellari_engine::FlagIdTag, vellari_engine::FeatureFlag>(object, "flags")));
  registry.consents =
      ZZ_TRY((required_id_map<vellari_engine::ConsentIdTag, vellari_engine::ExperimentConsent>(object, "consents")));
  const Value* evaluations = object.find("evaluations");
  if (evaluations == nullptr) return std::unexpected(missing_field("evaluations"));
  registry.evaluations = ZZ_TRY(read_evaluations(*evaluations));
  return registry;
}

Value Codec<LabsRegistry>::write(const LabsRegistry& registry, Allocator& alloc) {
  return write_from_emit(registry, alloc);
}

void Codec<LabsRegistry>::emit(const LabsRegistry& registry, Emitter& out) {
  ObjectEmitter object(out);
  tandrel_contracts::json::emit(registry.experiments, object.member("experiments"));
  tandrel_contracts::json::emit(registry.flags, object.member("flags"));
  tandrel_contracts::json::emit(registry.consents, object.member("consents"));
  emit_evaluations(registry.evaluations, object.member("evaluations"));
  object.end();
}

}  // namespace tandrel_contracts::json
