#pragma once
// The JSON layer every stored or printed document goes through: parsing with
// positioned syntax errors, typed reading with exact error texts, and building
// values to be written by the writers below.

#include <rapidjson/document.h>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/core_error.hpp"
#include "contracts/expected.hpp"

namespace zz::contracts::json {

// The C heap for every JSON buffer, except that running out of memory throws
// std::bad_alloc: RapidJSON's own allocator hands back a null pointer, which
// its parser and values then write through.
struct HeapAllocator {
  static const bool kNeedFree = true;
  void* Malloc(std::size_t size);
  void* Realloc(void* original, std::size_t original_size, std::size_t new_size);
  static void Free(void* pointer);
};

using Allocator = rapidjson::MemoryPoolAllocator<HeapAllocator>;
using Value = rapidjson::GenericValue<rapidjson::UTF8<>, Allocator>;
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, Allocator, HeapAllocator>;

// Deepest nesting of arrays and objects that parse() accepts.
inline constexpr int max_depth = 128;

// Why a document could not be read as the typed value asked for; `message` is
// the complete report (for example "missing field `status`").
struct JsonError {
  std::string message;
  explicit JsonError(std::string text) : message(std::move(text)) {}
  // A contract value (identifier, timestamp, hash, ...) that fails to read
  // reports its core error's text.
  JsonError(const CoreError& error) : message(error.text()) {}  // NOLINT(google-explicit-constructor)
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

template <class T>
using Read = std::expected<T, JsonError>;

// Parses UTF-8 JSON text. Syntax errors read "{reason} at line {l} column {c}";
// nesting deeper than max_depth is refused the same way.
[[nodiscard]] Read<Document> parse(std::string_view text);

// Parses `text` like parse(), but in place: the document's strings point into
// `text` (which must outlive it and is rewritten on the way), so no string is
// copied. What it accepts and refuses is what parse() does; a refusal names the
// same fault, but its position is counted over the rewritten text, so a caller
// that reports it takes the exact report from parse() of the original bytes.
[[nodiscard]] Read<Document> parse_in_place(std::string& text);

// Standard reports, shared so every reader words them alike.
[[nodiscard]] JsonError missing_field(std::string_view name);
[[nodiscard]] JsonError duplicate_field(std::string_view name);
// "invalid type: {what value is}, expected {expected}"
[[nodiscard]] JsonError invalid_type(const Value& found, std::string_view expected);
// "invalid value: {what value is}, expected {expected}"
[[nodiscard]] JsonError invalid_value(const Value& found, std::string_view expected);
// "unknown variant `x`, expected one of `a`, `b`" (with the usual short forms
// for one and two names).
[[nodiscard]] JsonError unknown_variant(std::string_view found, std::initializer_list<std::string_view> expected);
// "invalid length {n}, expected {expected}"
[[nodiscard]] JsonError invalid_length(std::size_t found, std::string_view expected);

// How a type is read from and written to JSON. Specialise with
//   static Read<T> read(const Value&);
//   static Value write(const T&, Allocator&);
// and, for types that large documents hold many of, also
//   static void emit(const T&, Emitter&);
// which streams the same JSON without building it (see emit below).
template <class T>
struct Codec;

// Receives one JSON value as a stream of events in document order: what a
// codec's `emit` produces. Object members are a key() followed by one value.
class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void uint64(std::uint64_t n) = 0;
  virtual void int64(std::int64_t n) = 0;
  virtual void number(double d) = 0;
  virtual void string(std::string_view text) = 0;
  virtual void key(std::string_view name) = 0;
  virtual void start_object() = 0;
  virtual void end_object() = 0;
  virtual void start_array() = 0;
  virtual void end_array() = 0;
};

// Replays a built value as events.
void emit_value(const Value& v, Emitter& out);

// Whether T's codec streams its JSON itself.
template <class T>
concept Streams = requires(const T& value, Emitter& out) { Codec<T>::emit(value, out); };

// Emits `value` through its codec: streamed where the codec can, otherwise
// built in a small scratch pool (on the stack for values of a few KiB) and
// replayed, so no more than one such value is ever held as a tree.
template <class T>
void emit(const T& value, Emitter& out) {
  if constexpr (Streams<T>) {
    Codec<T>::emit(value, out);
  } else {
    alignas(16) char buffer[8192];
    Allocator scratch(buffer, sizeof buffer);
    const Value built = Codec<T>::write(value, scratch);
    emit_value(built, out);
  }
}

// Builds values from events, for codecs whose `write` is their `emit`.
class ValueBuilder final : public Emitter {
 public:
  explicit ValueBuilder(Allocator& alloc) : alloc_(alloc) {}
  void null() override { put(Value(rapidjson::kNullType)); }
  void boolean(bool b) override { put(Value(b)); }
  void uint64(std::uint64_t n) override { put(Value(n)); }
  void int64(std::int64_t n) override { put(Value(n)); }
  void number(double d) override { put(Value(d)); }
  void string(std::string_view text) override;
  void key(std::string_view name) override;
  void start_object() override;
  void end_object() override;
  void start_array() override;
  void end_array() override;
  // The finished value; call once, after the last event.
  [[nodiscard]] Value take() { return std::move(result_); }

 private:
  void put(Value v);
  struct Open {
    Value container;
    Value pending_key;
  };
  Allocator& alloc_;
  std::vector<Open> open_;
  Value result_;
};

// The built value of what T's `emit` streams: a `write` for streaming codecs.
template <class T>
[[nodiscard]] Value write_from_emit(const T& value, Allocator& alloc) {
  ValueBuilder builder(alloc);
  Codec<T>::emit(value, builder);
  return builder.take();
}

// Writes the pretty form of write_pretty, byte for byte, straight from events
// into one string reserved up front.
class PrettyTextEmitter final : public Emitter {
 public:
  // Called on memory the text leaves behind when it moves to a larger block,
  // just before that memory is freed (to wipe a text that holds a secret).
  using Discard = void (*)(std::string& left_behind);

  // `expected_size` is reserved up front (a guess; the text may be longer).
  explicit PrettyTextEmitter(std::size_t expected_size = 0) : PrettyTextEmitter(std::string(), expected_size) {}
  // Writes into `buffer`'s memory (its text is dropped first), so memory that
  // served an earlier step is reused instead of a fresh block. Every block
  // outgrown, `buffer`'s own included, goes through `discard` when one is given.
  PrettyTextEmitter(std::string buffer, std::size_t expected_size, Discard discard = nullptr);
  void null() override;
  void boolean(bool b) override;
  void uint64(std::uint64_t n) override;
  void int64(std::int64_t n) override;
  void number(double d) override;
  void string(std::string_view text) override;
  void key(std::string_view name) override;
  void start_object() override;
  void end_object() override;
  void start_array() override;
  void end_array() override;
  // The text written so far; call once, after the last event.
  [[nodiscard]] std::string take();

 private:
  struct Level {
    bool object;
    std::size_t members;  // values in an array, keys in an object
  };
  // Makes sure the next event fits: its fixed part plus a text of `payload`
  // bytes, each escaped at worst.
  void make_room(std::size_t payload);
  // Moves the text to a block of at least `capacity` bytes.
  void move_to(std::size_t capacity);
  void before_value();
  // Opens an object ('{') or an array ('['), or closes one ('}', ']').
  void open(char bracket);
  void close(char bracket);
  void new_line();
  void write_string(std::string_view text);
  std::string text_;
  std::vector<Level> levels_;
  Discard discard_;
};

// Streams an object member by member, in the order written.
class ObjectEmitter {
 public:
  explicit ObjectEmitter(Emitter& out) : out_(out) { out_.start_object(); }
  template <class T>
  ObjectEmitter& field(std::string_view name, const T& value) {
    out_.key(name);
    emit(value, out_);
    return *this;
  }
  // Left out entirely when unset.
  template <class T>
  ObjectEmitter& optional(std::string_view name, const std::optional<T>& value) {
    if (value) field(name, *value);
    return *this;
  }
  // Written as null when unset.
  template <class T>
  ObjectEmitter& nullable(std::string_view name, const std::optional<T>& value) {
    if (value) return field(name, *value);
    out_.key(name);
    out_.null();
    return *this;
  }
  // The member's key; the caller emits its value next.
  Emitter& member(std::string_view name) {
    out_.key(name);
    return out_;
  }
  void end() { out_.end_object(); }

 private:
  Emitter& out_;
};

template <class T>
[[nodiscard]] Read<T> read(const Value& v) {
  return Codec<T>::read(v);
}

template <class T>
[[nodiscard]] Value write(const T& value, Allocator& alloc) {
  return Codec<T>::write(value, alloc);
}

// A string value owning a copy of `text`.
[[nodiscard]] inline Value string_value(std::string_view text, Allocator& alloc) {
  return Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), alloc);
}

// Reads the members of one JSON object as a record with the given field names.
// A listed field given twice is refused; members not listed are ignored.
class ObjectReader {
 public:
  // Fails with invalid_type(v, expected) when v is not an object.
  [[nodiscard]] static Read<ObjectReader> open(const Value& v, std::string_view expected,
                                               std::span<const std::string_view> fields);
  [[nodiscard]] static Read<ObjectReader> open(const Value& v, std::string_view expected,
                                               std::initializer_list<std::string_view> fields) {
    return open(v, expected, std::span<const std::string_view>(fields.begin(), fields.size()));
  }

  // The member named `name` (one of the listed fields), or nullptr when absent.
  [[nodiscard]] const Value* find(std::string_view name) const;

  // A member that must be present.
  template <class T>
  [[nodiscard]] Read<T> required(std::string_view name) const {
    const Value* v = find(name);
    if (v == nullptr) return std::unexpected(missing_field(name));
    return Codec<T>::read(*v);
  }

  // A member that may be absent or null (both read as unset).
  template <class T>
  [[nodiscard]] Read<std::optional<T>> optional(std::string_view name) const {
    const Value* v = find(name);
    if (v == nullptr || v->IsNull()) return std::optional<T>{};
    auto r = Codec<T>::read(*v);
    if (!r) return std::unexpected(std::move(r).error());
    return std::optional<T>{std::move(*r)};
  }

  // A member that takes `fallback` when absent (null is not absent).
  template <class T>
  [[nodiscard]] Read<T> defaulted(std::string_view name, T fallback) const {
    const Value* v = find(name);
    if (v == nullptr) return fallback;
    return Codec<T>::read(*v);
  }

 private:
  std::vector<std::pair<std::string_view, const Value*>> slots_;
};

// Builds one JSON object member by member, in the order written.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(Allocator& alloc) : alloc_(alloc), object_(rapidjson::kObjectType) {}

  // `name` must outlive the value (string literals do).
  ObjectBuilder& raw(const char* name, Value value) {
    object_.AddMember(rapidjson::StringRef(name), value, alloc_);
    return *this;
  }
  template <class T>
  ObjectBuilder& field(const char* name, const T& value) {
    return raw(name, Codec<T>::write(value, alloc_));
  }
  // Left out entirely when unset.
  template <class T>
  ObjectBuilder& optional(const char* name, const std::optional<T>& value) {
    if (value) field(name, *value);
    return *this;
  }
  // Written as null when unset.
  template <class T>
  ObjectBuilder& nullable(const char* name, const std::optional<T>& value) {
    if (value) return field(name, *value);
    return raw(name, Value(rapidjson::kNullType));
  }
  [[nodiscard]] Value build() { return std::move(object_); }

 private:
  Allocator& alloc_;
  Value object_;
};

// Pretty form of stored files: two-space indentation, "key": value, empty [] and
// {}, one array element per line, no final line break. `expected_size` is
// reserved up front (a guess; the text may be longer or shorter).
[[nodiscard]] std::string write_pretty(const Value& v, std::size_t expected_size = 0);

// Compact form of output on standard output: no whitespace, object members in
// ascending byte order of their keys, strings escaped as canonical JSON does.
[[nodiscard]] std::string write_compact_sorted(const Value& v);

// Appends `text` to `out` as a JSON string literal (quote, backslash, \b \t \n
// \f \r and \u00xx for other controls escaped; everything else raw).
void append_json_string(std::string& out, std::string_view text);

// ---- codecs of the basic types ----

template <>
struct Codec<bool> {
  static Read<bool> read(const Value& v);
  static Value write(bool b, Allocator&) { return Value(b); }
  static void emit(bool b, Emitter& out) { out.boolean(b); }
};
template <>
struct Codec<std::uint8_t> {
  static Read<std::uint8_t> read(const Value& v);
  static Value write(std::uint8_t n, Allocator&) { return Value(static_cast<unsigned>(n)); }
  static void emit(std::uint8_t n, Emitter& out) { out.uint64(n); }
};
template <>
struct Codec<std::uint16_t> {
  static Read<std::uint16_t> read(const Value& v);
  static Value write(std::uint16_t n, Allocator&) { return Value(static_cast<unsigned>(n)); }
  static void emit(std::uint16_t n, Emitter& out) { out.uint64(n); }
};
template <>
struct Codec<std::uint32_t> {
  static Read<std::uint32_t> read(const Value& v);
  static Value write(std::uint32_t n, Allocator&) { return Value(n); }
  static void emit(std::uint32_t n, Emitter& out) { out.uint64(n); }
};
template <>
struct Codec<std::uint64_t> {
  static Read<std::uint64_t> read(const Value& v);
  static Value write(std::uint64_t n, Allocator&) { return Value(n); }
  static void emit(std::uint64_t n, Emitter& out) { out.uint64(n); }
};
template <>
struct Codec<std::int64_t> {
  static Read<std::int64_t> read(const Value& v);
  static Value write(std::int64_t n, Allocator&) { return Value(n); }
  static void emit(std::int64_t n, Emitter& out) { out.int64(n); }
};
template <>
struct Codec<std::string> {
  static Read<std::string> read(const Value& v);
  static Value write(const std::string& s, Allocator& alloc) { return string_value(s, alloc); }
  static void emit(const std::string& s, Emitter& out) { out.string(s); }
};

// Arrays of any readable element type (byte strings are arrays of integers).
template <class T>
struct Codec<std::vector<T>> {
  static Read<std::vector<T>> read(const Value& v) {
    if (!v.IsArray()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.Size());
    for (const Value& element : v.GetArray()) out.push_back(ZZ_TRY(Codec<T>::read(element)));
    return out;
  }
  static Value write(const std::vector<T>& items, Allocator& alloc) {
    Value array(rapidjson::kArrayType);
    array.Reserve(static_cast<rapidjson::SizeType>(items.size()), alloc);
    for (const T& item : items) array.PushBack(Codec<T>::write(item, alloc), alloc);
    return array;
  }
  static void emit(const std::vector<T>& items, Emitter& out) {
    out.start_array();
    for (const T& item : items) json::emit(item, out);
    out.end_array();
  }
};

}  // namespace zz::contracts::json
