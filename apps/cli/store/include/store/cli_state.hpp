#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "audit/audit_chain.hpp"
#include "contracts/content_hash.hpp"
#include "contracts/json.hpp"
#include "crypto/keys.hpp"
#include "crypto/signing_seed.hpp"
#include "labs/registry.hpp"

namespace zz::store {

// The whole durable state: audit-signing seed, chain position, registry and log.
struct CliState {
  zz::crypto::SigningSeed signing_key_seed;
  std::optional<zz::contracts::ContentHash> chain_head;
  std::uint64_t chain_sequence = 0;
  zz::labs::LabsRegistry registry;
  std::vector<zz::audit::SignedAuditEvent> audit_log;

  // A new state: fresh seed, empty registry, empty log, empty chain.
  [[nodiscard]] static CliState fresh();

  // The key the state signs its audit events with, made from its seed.
  [[nodiscard]] zz::crypto::SigningKey signing_key() const;
  // That key's public half, the one the state's audit chain verifies under.
  [[nodiscard]] zz::crypto::VerifyingKey verifying_key() const;
};

}  // namespace zz::store

namespace zz::contracts::json {

// Members signing_key_seed, chain_head, chain_sequence, registry, audit_log in
// that order; the seed and the registry are required, the rest default.
template <>
struct Codec<zz::store::CliState> {
  static Read<zz::store::CliState> read(const Value& v);
  static Value write(const zz::store::CliState& state, Allocator& alloc);
  static void emit(const zz::store::CliState& state, Emitter& out);
};

}  // namespace zz::contracts::json
