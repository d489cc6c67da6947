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

template <class Tag, class Record>
Read<vellari_engine::IdMap<Id<Tag>, Record>> read_id_map(const Value& v) {
  if (!v.IsObject()) return std::unexpected(invalid_type(v, "a map"));
  vellari_engine::IdMap<Id<Tag>, Record> out;
  for (const auto& member : v.GetObject()) {
    auto key = Uuid::parse(std::string_view(member.name.GetString(), member.name.GetStringLength()));
    if (!key) return std::unexpected(uuid_parse_error(key.error()));
    auto record = ZZ_TRY(Codec<Record>::read(member.value));
    out.insert_or_assign(Id<Tag>::from_uuid(*key), std::move(record));
  }
  return out;
}

template <class Tag, class Record>
void emit_id_map(const vellari_engine::IdMap<Id<Tag>, Record>& records, Emitter& out) {
  out.start_object();
  for (const auto& [id, record] : records) {
    const auto key = id.uuid().hyphenated();
    out.key(std::string_view(key.data(), key.size()));
    emit(record, out);
  }
  out.end_object();
}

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
  return read_id_map<Tag, Record>(*v);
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
  emit_id_map(registry.experiments, object.member("experiments"));
  emit_id_map(registry.flags, object.member("flags"));
  emit_id_map(registry.consents, object.member("consents"));
  emit_evaluations(registry.evaluations, object.member("evaluations"));
  object.end();
}

}  // namespace tandrel_contracts::json
