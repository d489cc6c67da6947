#include "contracts/owned_json.hpp"

namespace zz::contracts::json {

OwnedJson::OwnedJson(const Value& value) { document_.CopyFrom(value, document_.GetAllocator()); }

OwnedJson::OwnedJson(const OwnedJson& other) { document_.CopyFrom(other.document_, document_.GetAllocator()); }

OwnedJson& OwnedJson::operator=(const OwnedJson& other) {
  if (this != &other) {
    // A fresh document, so the old value's memory is released rather than left
    // in this document's pool.
    Document copy;
    copy.CopyFrom(other.document_, copy.GetAllocator());
    document_.Swap(copy);
  }
  return *this;
}

}  // namespace zz::contracts::json
