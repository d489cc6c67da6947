#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "audit/audit_chain.hpp"
#include "contracts/content_hash.hpp"
#include "contracts/json.hpp"
#include "labs/registry.hpp"

namespace zozidaruva {

// The 32-byte Ed25519 seed that signs this state's audit events; wiped when dropped.
class SigningSeed {
 public:
  explicit SigningSeed(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
  SigningSeed(const SigningSeed&) = default;
  SigningSeed& operator=(const SigningSeed&) = default;
  ~SigningSeed();

  // 32 bytes from the operating system's secure random source.
  [[nodiscard]] static SigningSeed generate();
  [[nodiscard]] const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_;
};

// The whole durable state: audit-signing seed, chain position, registry and log.
struct CliState {
  SigningSeed signing_key_seed;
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
};

}  // namespace tandrel_contracts::json
