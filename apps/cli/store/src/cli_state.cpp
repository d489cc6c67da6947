#include "store/cli_state.hpp"

#include "crypto/secret.hpp"

namespace zz::store {

CliState CliState::fresh() {
  return CliState{zz::crypto::SigningSeed::generate(), std::nullopt, 0, {}, {}};
}

zz::crypto::SigningKey CliState::signing_key() const {
  return zz::crypto::SigningKey::from_bytes(signing_key_seed.bytes());
}

zz::crypto::VerifyingKey CliState::verifying_key() const { return signing_key().verifying_key(); }

}  // namespace zz::store

namespace zz::contracts::json {

namespace {

// What kind of JSON value `v` is, without the value itself: a malformed seed
// may still hold most of the secret, and error messages end up on terminals.
std::string kind_of(const Value& v) {
  if (v.IsNull()) return "null";
  if (v.IsBool()) return "boolean";
  if (v.IsInt64() || v.IsUint64()) return "integer";
  if (v.IsNumber()) return "floating point";
  if (v.IsString()) return "string";
  if (v.IsArray()) return "sequence";
  return "map";
}

JsonError seed_type_error(const Value& v, std::string_view expected) {
  return JsonError("invalid type: " + kind_of(v) + ", expected " + std::string(expected));
}

Read<zz::crypto::SigningSeed> read_seed(const Value& v) {
  if (!v.IsArray()) return std::unexpected(seed_type_error(v, "an array of length 32"));
  if (v.Size() != 32) return std::unexpected(invalid_length(v.Size(), "an array of length 32"));
  zz::crypto::SecretArray<32> bytes;
  for (rapidjson::SizeType i = 0; i < 32; ++i) {
    // An integer outside 0..255 is no byte of a seed and may be shown.
    if (!v[i].IsInt64() && !v[i].IsUint64()) return std::unexpected(seed_type_error(v[i], "u8"));
    bytes.bytes()[i] = ZZ_TRY(Codec<std::uint8_t>::read(v[i]));
  }
  return zz::crypto::SigningSeed(bytes.bytes());
}

// The audit log, with room for the events a run appends: growing a vector
// of the whole log would hold it twice while it moves.
Read<std::vector<zz::audit::SignedAuditEvent>> read_audit_log(const Value* v) {
  std::vector<zz::audit::SignedAuditEvent> log;
  if (v == nullptr) return log;
  if (!v->IsArray()) return std::unexpected(invalid_type(*v, "a sequence"));
  constexpr std::size_t room_for_a_run = 64;
  log.reserve(v->Size() + room_for_a_run);
  for (const Value& element : v->GetArray()) log.push_back(ZZ_TRY(Codec<zz::audit::SignedAuditEvent>::read(element)));
  return log;
}

}  // namespace

Read<zz::store::CliState> Codec<zz::store::CliState>::read(const Value& v) {
  auto r = ZZ_TRY(ObjectReader::open(v, "struct CliState",
                                     {"signing_key_seed", "chain_head", "chain_sequence", "registry", "audit_log"}));
  const Value* seed_value = r.find("signing_key_seed");
  if (seed_value == nullptr) return std::unexpected(missing_field("signing_key_seed"));
  auto seed = ZZ_TRY(read_seed(*seed_value));
  auto chain_head = ZZ_TRY(r.optional<ContentHash>("chain_head"));
  auto chain_sequence = ZZ_TRY(r.defaulted<std::uint64_t>("chain_sequence", 0));
  auto registry = ZZ_TRY(r.required<zz::labs::LabsRegistry>("registry"));
  auto audit_log = ZZ_TRY(read_audit_log(r.find("audit_log")));
  return zz::store::CliState{std::move(seed), chain_head, chain_sequence, std::move(registry), std::move(audit_log)};
}

Value Codec<zz::store::CliState>::write(const zz::store::CliState& state, Allocator& alloc) {
  return write_from_emit(state, alloc);
}

void Codec<zz::store::CliState>::emit(const zz::store::CliState& state, Emitter& out) {
  ObjectEmitter object(out);
  Emitter& seed = object.member("signing_key_seed");
  seed.start_array();
  for (std::uint8_t b : state.signing_key_seed.bytes()) seed.uint64(b);
  seed.end_array();
  object.nullable("chain_head", state.chain_head)
      .field("chain_sequence", state.chain_sequence)
      .field("registry", state.registry)
      .field("audit_log", state.audit_log)
      .end();
}

}  // namespace zz::contracts::json
