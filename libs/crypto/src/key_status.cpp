/*
 * Decides which key statuses still allow checking signatures, and maps each status to its JSON and
 * display names. Both lookups use the key_statuses table, which the JSON codec also uses for
 * reading and writing.
 */
#include "crypto/key_status.hpp"


namespace zz::crypto {

bool may_verify(KeyStatus status) {
  switch (status) {
    case KeyStatus::Active:
    case KeyStatus::Rotating:
    case KeyStatus::Deprecated: return true;
    case KeyStatus::Revoked:
    case KeyStatus::Compromised:
    case KeyStatus::Destroyed: return false;
  }
  // Reached only for a value outside the six named enumerators, which is treated as not allowed to
  // verify.
  return false;
}

std::string_view key_status_name(KeyStatus status) { return zz::contracts::enum_row(status, key_statuses).json; }

std::string_view key_status_display(KeyStatus status) { return zz::contracts::enum_row(status, key_statuses).display; }

}  // namespace zz::crypto

namespace zz::contracts::json {

Read<zz::crypto::KeyStatus> Codec<zz::crypto::KeyStatus>::read(const Value& v) {
  return read_enum(v, zz::crypto::key_statuses);
}

Value Codec<zz::crypto::KeyStatus>::write(zz::crypto::KeyStatus status, Allocator& alloc) {
  return write_enum(status, zz::crypto::key_statuses, alloc);
}

}  // namespace zz::contracts::json
