#include "crypto/key_status.hpp"

#include "contracts/json_enum.hpp"

namespace tandrel_crypto {

namespace {

constexpr tandrel_contracts::EnumNames<6> json_names{"active",  "rotating",    "deprecated",
                                                     "revoked", "compromised", "destroyed"};
constexpr tandrel_contracts::EnumNames<6> display_names{"Active",  "Rotating",    "Deprecated",
                                                        "Revoked", "Compromised", "Destroyed"};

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

std::string_view key_status_name(KeyStatus status) { return tandrel_contracts::enum_name(status, json_names); }

std::string_view key_status_display(KeyStatus status) { return tandrel_contracts::enum_name(status, display_names); }

}  // namespace tandrel_crypto

namespace tandrel_contracts::json {

Read<tandrel_crypto::KeyStatus> Codec<tandrel_crypto::KeyStatus>::read(const Value& v) {
  return read_enum<tandrel_crypto::KeyStatus>(v, tandrel_crypto::json_names);
}

Value Codec<tandrel_crypto::KeyStatus>::write(tandrel_crypto::KeyStatus status, Allocator& alloc) {
  return write_enum(status, tandrel_crypto::json_names, alloc);
}

}  // namespace tandrel_contracts::json
