#pragma once
// Lifecycle state of a signing key in a trust-key list.

#include <cstdint>
#include <string_view>

#include "contracts/enum_table.hpp"
#include "contracts/json.hpp"

namespace zz::crypto {

// In declaration order; JSON names are the snake-case forms ("active", ...).
enum class KeyStatus : std::uint8_t {
  Active,       // the current signing key
  Rotating,     // being replaced; still valid
  Deprecated,   // retired from signing, still honoured
  Revoked,      // withdrawn
  Compromised,  // known to be exposed
  Destroyed,    // no longer exists
};

// Each value's JSON and display spellings.
inline constexpr zz::contracts::EnumTable<KeyStatus, 6> key_statuses{{
    {KeyStatus::Active, "active", "Active"},
    {KeyStatus::Rotating, "rotating", "Rotating"},
    {KeyStatus::Deprecated, "deprecated", "Deprecated"},
    {KeyStatus::Revoked, "revoked", "Revoked"},
    {KeyStatus::Compromised, "compromised", "Compromised"},
    {KeyStatus::Destroyed, "destroyed", "Destroyed"},
}};
static_assert(zz::contracts::in_declaration_order(key_statuses));

// True for active, rotating and deprecated: the statuses under which a key's
// signatures are still accepted.
[[nodiscard]] bool may_verify(KeyStatus status);

// The JSON name: "active", "rotating", "deprecated", "revoked", "compromised"
// or "destroyed".
[[nodiscard]] std::string_view key_status_name(KeyStatus status);

// The display name: Active, Rotating, Deprecated, Revoked, Compromised or
// Destroyed.
[[nodiscard]] std::string_view key_status_display(KeyStatus status);

}  // namespace zz::crypto

namespace zz::contracts::json {

// A JSON string holding one of the six names; any other spelling is refused
// with json::unknown_variant.
template <>
struct Codec<zz::crypto::KeyStatus> {
  static Read<zz::crypto::KeyStatus> read(const Value& v);
  static Value write(zz::crypto::KeyStatus status, Allocator& alloc);
};

}  // namespace zz::contracts::json
