#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "audit/audit_chain.hpp"
#include "contracts/content_hash.hpp"
#include "contracts/json.hpp"
#include "crypto/signing_seed.hpp"
#include "labs/registry.hpp"

namespace zozidaruva {

// The whole durable state: audit-signing seed, chain position, registry and log.
struct CliState {
  tandrel_crypto::SigningSeed signing_key_seed;
  std::optional<tandrel_contracts::ContentHash> chain_head;
  std::uint64_t chain_sequence = 0;
  vellari_engine::LabsRegistry registry;
  std::vector<tandrel_audit::SignedAuditEvent> audit_log;

  // A new state: fresh seed, empty registry, empty log, empty chain.
  [[nodiscard]] static CliState fresh();
};

}  // namespace zozidaruva

namespace tandrel_contracts::json {

// Members signing_key_seed, chain_head, chain_sequence, registry, audit_log in
// that order; the seed and the registry are required, the rest default.
template <>
struct Codec<zozidaruva::CliState> {
  static Read<zozidaruva::CliState> read(const Value& v);
  static Value write(const zozidaruva::CliState& state, Allocator& alloc);
  static void emit(const zozidaruva::CliState& state, Emitter& out);
};

}  // namespace tandrel_contracts::json
