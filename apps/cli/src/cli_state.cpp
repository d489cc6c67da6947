/*
 * Makes the audit-signing seed and moves the whole CLI state to and from JSON. The codec reads the
 * seed as a 32-element byte array, then the chain head, the sequence, the registry and the audit
 * log, and writes the same members back. Seed bytes pass through local buffers, which are zeroed
 * once a SigningSeed holds its own copy.
 */
#include "cli_state.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace zozidaruva {

// Copies are plain member-wise copies, and each SigningSeed clears its own bytes here when it is
// destroyed.
SigningSeed::~SigningSeed() { sodium_memzero(bytes_.data(), bytes_.size()); }

SigningSeed SigningSeed::generate() {
  // A negative result means libsodium could not be set up, so no seed can be made. The process
  // stops with a message instead of returning an error.
  if (sodium_init() < 0) {
    std::fputs("could not initialise the secure random source\n", stderr);
    std::abort();
  }
  std::array<std::uint8_t, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  SigningSeed seed(bytes);
  // Zeroing the stack buffer leaves the random bytes only inside the seed.
  sodium_memzero(bytes.data(), bytes.size());
  return seed;
}

// The values follow the member order: a new seed, no chain head, sequence 0, an empty registry and
// an empty log.
CliState CliState::fresh() { return CliState{SigningSeed::generate(), std::nullopt, 0, {}, {}}; }

}  // namespace zozidaruva

namespace tandrel_contracts::json {

namespace {

Read<zozidaruva::SigningSeed> read_seed(const Value& v) {
  if (!v.IsArray()) return std::unexpected(invalid_type(v, "an array of length 32"));
  // Shape and length are checked before any element is read. A 31-element array fails here with
  // its size, and each of the 32 elements must then read as a uint8_t.
  if (v.Size() != 32) return std::unexpected(invalid_length(v.Size(), "an array of length 32"));
  std::array<std::uint8_t, 32> bytes{};
  for (rapidjson::SizeType i = 0; i < 32; ++i) bytes[i] = ZZ_TRY(Codec<std::uint8_t>::read(v[i]));
  zozidaruva::SigningSeed seed(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return seed;
}

}  // namespace

Read<zozidaruva::CliState> Codec<zozidaruva::CliState>::read(const Value& v) {
  auto r = ZZ_TRY(ObjectReader::open(v, "struct CliState",
                                     {"signing_key_seed", "chain_head", "chain_sequence", "registry", "audit_log"}));
  const Value* seed_value = r.find("signing_key_seed");
  // Only the seed is checked by hand, because it needs read_seed. Absent chain_head gives nullopt,
  // absent chain_sequence gives 0 and absent audit_log gives an empty log, while registry is
  // required.
  if (seed_value == nullptr) return std::unexpected(missing_field("signing_key_seed"));
  auto seed = ZZ_TRY(read_seed(*seed_value));
  auto chain_head = ZZ_TRY(r.optional<ContentHash>("chain_head"));
  auto chain_sequence = ZZ_TRY(r.defaulted<std::uint64_t>("chain_sequence", 0));
  auto registry = ZZ_TRY(r.required<vellari_engine::LabsRegistry>("registry"));
  auto audit_log = ZZ_TRY(r.defaulted<std::vector<tandrel_audit::SignedAuditEvent>>("audit_log", {}));
  return zozidaruva::CliState{std::move(seed), chain_head, chain_sequence, std::move(registry), std::move(audit_log)};
}

Value Codec<zozidaruva::CliState>::write(const zozidaruva::CliState& state, Allocator& alloc) {
  Value seed(rapidjson::kArrayType);
  seed.Reserve(32, alloc);
  // Each byte is widened to unsigned so it is written as a number from 0 to 255, which read_seed
  // accepts back.
  for (std::uint8_t b : state.signing_key_seed.bytes()) seed.PushBack(static_cast<unsigned>(b), alloc);
  return ObjectBuilder(alloc)
      .raw("signing_key_seed", std::move(seed))
      .nullable("chain_head", state.chain_head)
      .field("chain_sequence", state.chain_sequence)
      .field("registry", state.registry)
      .field("audit_log", state.audit_log)
      .build();
}

}  // namespace tandrel_contracts::json
