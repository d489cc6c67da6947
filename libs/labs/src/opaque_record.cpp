#include "labs/opaque_record.hpp"

namespace vellari_engine {

OpaqueRecord::OpaqueRecord(const tandrel_contracts::json::Value& value) {
  document_.CopyFrom(value, document_.GetAllocator());
}

OpaqueRecord::OpaqueRecord(const OpaqueRecord& other) {
  document_.CopyFrom(other.document_, document_.GetAllocator());
}

OpaqueRecord& OpaqueRecord::operator=(const OpaqueRecord& other) {
  if (this != &other) {
    // A fresh document drops the old allocator's memory with it.
    tandrel_contracts::json::Document copy;
    copy.CopyFrom(other.document_, copy.GetAllocator());
    document_.Swap(copy);
  }
  return *this;
}

}  // namespace vellari_engine
