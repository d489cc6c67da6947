#include <rapidjson/internal/dtoa.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>

#include "contracts/json.hpp"

namespace zz::contracts::json {

void emit_value(const Value& v, Emitter& out) {
  switch (v.GetType()) {
    case rapidjson::kNullType: out.null(); return;
    case rapidjson::kFalseType: out.boolean(false); return;
    case rapidjson::kTrueType: out.boolean(true); return;
    case rapidjson::kStringType: out.string(std::string_view(v.GetString(), v.GetStringLength())); return;
    case rapidjson::kNumberType:
      if (v.IsUint64()) {
        out.uint64(v.GetUint64());
      } else if (v.IsInt64()) {
        out.int64(v.GetInt64());
      } else {
        out.number(v.GetDouble());
      }
      return;
    case rapidjson::kArrayType:
      out.start_array();
      for (const Value& element : v.GetArray()) emit_value(element, out);
      out.end_array();
      return;
    case rapidjson::kObjectType:
      out.start_object();
      for (const auto& member : v.GetObject()) {
        out.key(std::string_view(member.name.GetString(), member.name.GetStringLength()));
        emit_value(member.value, out);
      }
      out.end_object();
      return;
  }
}

// ---- ValueBuilder ----

void ValueBuilder::string(std::string_view text) { put(string_value(text, alloc_)); }

void ValueBuilder::key(std::string_view name) {
  assert(!open_.empty() && open_.back().container.IsObject());
  open_.back().pending_key = string_value(name, alloc_);
}

void ValueBuilder::start_object() { open_.push_back({Value(rapidjson::kObjectType), Value()}); }
void ValueBuilder::start_array() { open_.push_back({Value(rapidjson::kArrayType), Value()}); }

void ValueBuilder::end_object() {
  assert(!open_.empty() && open_.back().container.IsObject());
  Value done(std::move(open_.back().container));
  open_.pop_back();
  put(std::move(done));
}

void ValueBuilder::end_array() {
  assert(!open_.empty() && open_.back().container.IsArray());
  Value done(std::move(open_.back().container));
  open_.pop_back();
  put(std::move(done));
}

void ValueBuilder::put(Value v) {
  if (open_.empty()) {
    result_ = std::move(v);
    return;
  }
  Open& top = open_.back();
  if (top.container.IsArray()) {
    top.container.PushBack(v, alloc_);
  } else {
    top.container.AddMember(top.pending_key, v, alloc_);
  }
}

// ---- PrettyTextEmitter ----
//
// The layout is write_pretty's (RapidJSON's pretty writer with two-space
// indentation), kept byte for byte: stored files are compared and hashed as
// text. Written by hand because that writer puts out one character per call.

namespace {

// What a byte turns into inside a string literal: 0 for itself, else the
// letter after the backslash ('u' for \u00XX).
constexpr std::array<char, 256> escapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

}  // namespace

PrettyTextEmitter::PrettyTextEmitter(std::string buffer, std::size_t expected_size, Discard discard)
    : text_(std::move(buffer)), discard_(discard) {
  text_.clear();
  if (text_.capacity() < expected_size) move_to(expected_size);
}

void PrettyTextEmitter::make_room(std::size_t payload) {
  // A line break, the indentation, a comma, quotes, ": " and up to 32
  // characters of a number, with room to spare; \u00XX is six per byte.
  const std::size_t most = 2 * levels_.size() + 48 + 6 * payload;
  if (text_.capacity() - text_.size() >= most) return;
  move_to(std::max(2 * text_.capacity(), text_.size() + most));
}

// Growing by hand rather than letting the string reallocate, so that the
// block left behind can be handed to `discard_` before it is freed.
void PrettyTextEmitter::move_to(std::size_t capacity) {
  std::string larger;
  larger.reserve(capacity);
  larger.append(text_);
  if (discard_ != nullptr) discard_(text_);
  text_.swap(larger);
}

void PrettyTextEmitter::new_line() {
  text_ += '\n';
  text_.append(2 * levels_.size(), ' ');
}

void PrettyTextEmitter::before_value() {
  if (levels_.empty()) return;
  Level& top = levels_.back();
  if (top.object) return;  // key() wrote what goes before a member's value
  if (top.members++ > 0) text_ += ',';
  new_line();
}

void PrettyTextEmitter::write_string(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  text_ += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const char escape = escapes[byte];
    if (escape == 0) continue;
    text_.append(text.data() + run, i - run);
    run = i + 1;
    text_ += '\\';
    text_ += escape;
    if (escape == 'u') {
      text_ += "00";
      text_ += hex[byte >> 4];
      text_ += hex[byte & 0xF];
    }
  }
  text_.append(text.data() + run, text.size() - run);
  text_ += '"';
}

void PrettyTextEmitter::null() {
  make_room(0);
  before_value();
  text_ += "null";
}

void PrettyTextEmitter::boolean(bool b) {
  make_room(0);
  before_value();
  text_ += b ? "true" : "false";
}

void PrettyTextEmitter::uint64(std::uint64_t n) {
  make_room(0);
  before_value();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  text_.append(digits, end);
}

void PrettyTextEmitter::int64(std::int64_t n) {
  make_room(0);
  before_value();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  text_.append(digits, end);
}

void PrettyTextEmitter::number(double d) {
  make_room(0);
  before_value();
  // JSON has no form for these; a value that cannot be written is null.
  if (!std::isfinite(d)) {
    text_ += "null";
    return;
  }
  char digits[32];
  const char* end = rapidjson::internal::dtoa(d, digits);
  text_.append(digits, static_cast<std::size_t>(end - digits));
}

void PrettyTextEmitter::string(std::string_view text) {
  make_room(text.size());
  before_value();
  write_string(text);
}

void PrettyTextEmitter::key(std::string_view name) {
  assert(!levels_.empty() && levels_.back().object);
  make_room(name.size());
  if (levels_.back().members++ > 0) text_ += ',';
  new_line();
  write_string(name);
  text_ += ": ";
}

void PrettyTextEmitter::open(char bracket) {
  make_room(0);
  before_value();
  text_ += bracket;
  levels_.push_back({bracket == '{', 0});
}

void PrettyTextEmitter::close(char bracket) {
  assert(!levels_.empty() && levels_.back().object == (bracket == '}'));
  make_room(0);
  const bool empty = levels_.back().members == 0;
  levels_.pop_back();
  if (!empty) new_line();
  text_ += bracket;
}

void PrettyTextEmitter::start_object() { open('{'); }
void PrettyTextEmitter::end_object() { close('}'); }
void PrettyTextEmitter::start_array() { open('['); }
void PrettyTextEmitter::end_array() { close(']'); }

std::string PrettyTextEmitter::take() { return std::move(text_); }

}  // namespace zz::contracts::json
