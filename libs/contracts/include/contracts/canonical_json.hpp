#pragma once
// Canonical JSON: the exact bytes that are signed, hashed or authenticated.

#include <expected>
#include <string>
#include <string_view>

#include "contracts/core_error.hpp"
#include "contracts/json.hpp"

namespace zz::contracts {

// Canonical bytes of a JSON value: integers only, strings and keys normalised,
// members sorted byte-wise, no whitespace. Failures (a floating-point number, a
// duplicate key after normalisation) are canonical-serialization core errors
// naming the path of the offending place.
[[nodiscard]] std::expected<std::string, CoreError> canonical_bytes(const json::Value& value);

// Canonical bytes of any record that has a JSON form.
template <class T>
[[nodiscard]] std::expected<std::string, CoreError> canonical_bytes_of(const T& record) {
  json::Document scratch;
  json::Value value = json::write(record, scratch.GetAllocator());
  return canonical_bytes(value);
}

// The composition of the fixed base-letter + combining-mark table; ASCII text is
// returned unchanged.
[[nodiscard]] std::string normalize_string(std::string_view text);

}  // namespace zz::contracts
