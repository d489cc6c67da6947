#pragma once
// A stored record whose type this build does not model: its JSON value is kept
// exactly as read and written back unchanged.

#include "contracts/json.hpp"

namespace vellari_engine {

class OpaqueRecord {
 public:
  // The JSON null value.
  OpaqueRecord() = default;
  // A deep copy of `value`.
  explicit OpaqueRecord(const tandrel_contracts::json::Value& value);
  OpaqueRecord(const OpaqueRecord& other);
  OpaqueRecord& operator=(const OpaqueRecord& other);
  OpaqueRecord(OpaqueRecord&&) noexcept = default;
  OpaqueRecord& operator=(OpaqueRecord&&) noexcept = default;
  ~OpaqueRecord() = default;

  // The held JSON value.
  [[nodiscard]] const tandrel_contracts::json::Value& value() const { return document_; }

  // Deep JSON equality (object members compared by name, not position).
  friend bool operator==(const OpaqueRecord& a, const OpaqueRecord& b) { return a.value() == b.value(); }

 private:
  tandrel_contracts::json::Document document_;
};

}  // namespace vellari_engine

namespace tandrel_contracts::json {

// Any JSON value is accepted and written back as read.
template <>
struct Codec<vellari_engine::OpaqueRecord> {
  static Read<vellari_engine::OpaqueRecord> read(const Value& v) { return vellari_engine::OpaqueRecord(v); }
  static Value write(const vellari_engine::OpaqueRecord& record, Allocator& alloc) {
    return Value(record.value(), alloc);
  }
};

}  // namespace tandrel_contracts::json
