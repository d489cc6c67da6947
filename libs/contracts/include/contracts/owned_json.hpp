#pragma once

#include "contracts/json.hpp"

namespace zz::contracts::json {

// A JSON value that owns its memory and copies deeply: payloads kept exactly as
// received, and stored records this build keeps without modelling them.
class OwnedJson {
 public:
  // Null.
  OwnedJson() = default;
  // A deep copy of `value`.
  explicit OwnedJson(const Value& value);
  // Takes over a whole document.
  explicit OwnedJson(Document&& document) : document_(std::move(document)) {}

  OwnedJson(const OwnedJson& other);
  OwnedJson& operator=(const OwnedJson& other);
  OwnedJson(OwnedJson&&) noexcept = default;
  OwnedJson& operator=(OwnedJson&&) noexcept = default;
  ~OwnedJson() = default;

  [[nodiscard]] const Value& value() const { return document_; }
  // For building or changing the value in place; strings and members added
  // must come from allocator().
  [[nodiscard]] Value& value() { return document_; }
  [[nodiscard]] Allocator& allocator() { return document_.GetAllocator(); }

  // Deep JSON equality (object members compared by name, not position).
  friend bool operator==(const OwnedJson& a, const OwnedJson& b) { return a.value() == b.value(); }

 private:
  Document document_;
};

// Any JSON value is accepted and written back as read.
template <>
struct Codec<OwnedJson> {
  static Read<OwnedJson> read(const Value& v) { return OwnedJson(v); }
  static Value write(const OwnedJson& owned, Allocator& alloc) { return Value(owned.value(), alloc); }
};

}  // namespace zz::contracts::json
