#include "crypto/key_status.hpp"


namespace tandrel_crypto {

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

std::string_view key_status_name(KeyStatus status) { return tandrel_contracts::enum_row(status, key_statuses).json; }

std::string_view key_status_display(KeyStatus status) { return tandrel_contracts::enum_row(status, key_statuses).display; }

}  // namespace tandrel_crypto

namespace tandrel_contracts::json {

Read<tandrel_crypto::KeyStatus> Codec<tandrel_crypto::KeyStatus>::read(const Value& v) {
  return read_enum(v, tandrel_crypto::key_statuses);
}

Value Codec<tandrel_crypto::KeyStatus>::write(tandrel_crypto::KeyStatus status, Allocator& alloc) {
  return write_enum(status, tandrel_crypto::key_statuses, alloc);
}

}  // namespace tandrel_contracts::json
