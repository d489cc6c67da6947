#include "crypto/key_status.hpp"

#include <array>
#include <string>

namespace tandrel_crypto {

namespace {

constexpr std::array<KeyStatus, 6> all_statuses = {
    KeyStatus::Active,  KeyStatus::Rotating,    KeyStatus::Deprecated,
    KeyStatus::Revoked, KeyStatus::Compromised, KeyStatus::Destroyed,
};

}  // namespace

bool may_verify(KeyStatus status) {
  switch (status) {
    case KeyStatus::Active:
    case KeyStatus::Rotating:
    case KeyStatus::Deprecated: return true;
    case KeyStatus::Revoked:
    case KeyStatus::Compromised:
    case KeyStatus::Destroyed: return false;
  }
  return false;
}

std::string_view key_status_name(KeyStatus status) {
  switch (status) {
    case KeyStatus::Active: return "active";
    case KeyStatus::Rotating: return "rotating";
    case KeyStatus::Deprecated: return "deprecated";
    case KeyStatus::Revoked: return "revoked";
    case KeyStatus::Compromised: return "compromised";
    case KeyStatus::Destroyed: return "destroyed";
  }
  return "";
}

std::string_view key_status_display(KeyStatus status) {
  switch (status) {
    case KeyStatus::Active: return "Active";
    case KeyStatus::Rotating: return "Rotating";
    case KeyStatus::Deprecated: return "Deprecated";
    case KeyStatus::Revoked: return "Revoked";
    case KeyStatus::Compromised: return "Compromised";
    case KeyStatus::Destroyed: return "Destroyed";
  }
  return "";
}

}  // namespace tandrel_crypto

namespace tandrel_contracts::json {

Read<tandrel_crypto::KeyStatus> Codec<tandrel_crypto::KeyStatus>::read(const Value& v) {
  const std::string name = ZZ_TRY(Codec<std::string>::read(v));
  for (tandrel_crypto::KeyStatus status : tandrel_crypto::all_statuses) {
    if (tandrel_crypto::key_status_name(status) == name) return status;
  }
  return std::unexpected(
      unknown_variant(name, {"active", "rotating", "deprecated", "revoked", "compromised", "destroyed"}));
}

Value Codec<tandrel_crypto::KeyStatus>::write(tandrel_crypto::KeyStatus status, Allocator& alloc) {
  return string_value(tandrel_crypto::key_status_name(status), alloc);
}

}  // namespace tandrel_contracts::json
