#include <rapidjson/prettywriter.h>

#include <cassert>

#include "contracts/json.hpp"

namespace tandrel_contracts::json {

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

namespace {

// Lets RapidJSON's writer append to the emitter's string.
struct AppendSink {
  using Ch = char;
  std::string* out;
  void Put(char c) { out->push_back(c); }
  void Flush() {}
};

using PrettyWriter = rapidjson::PrettyWriter<AppendSink, rapidjson::UTF8<>, rapidjson::UTF8<>, HeapAllocator>;

}  // namespace

// The same writer and settings as write_pretty, so both give the same bytes.
struct PrettyTextEmitter::Writer {
  explicit Writer(std::string& text) : writer(sink) {
    sink.out = &text;
    writer.SetIndent(' ', 2);
  }
  AppendSink sink{};
  PrettyWriter writer;
};

PrettyTextEmitter::PrettyTextEmitter(std::string buffer, std::size_t expected_size) : text_(std::move(buffer)) {
  text_.clear();
  text_.reserve(expected_size);
  writer_ = std::make_unique<Writer>(text_);
}

PrettyTextEmitter::~PrettyTextEmitter() = default;

void PrettyTextEmitter::null() { writer_->writer.Null(); }
void PrettyTextEmitter::boolean(bool b) { writer_->writer.Bool(b); }
void PrettyTextEmitter::uint64(std::uint64_t n) { writer_->writer.Uint64(n); }
void PrettyTextEmitter::int64(std::int64_t n) { writer_->writer.Int64(n); }
void PrettyTextEmitter::number(double d) { writer_->writer.Double(d); }
void PrettyTextEmitter::string(std::string_view text) {
  writer_->writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}
void PrettyTextEmitter::key(std::string_view name) {
  writer_->writer.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
}
void PrettyTextEmitter::start_object() { writer_->writer.StartObject(); }
void PrettyTextEmitter::end_object() { writer_->writer.EndObject(); }
void PrettyTextEmitter::start_array() { writer_->writer.StartArray(); }
void PrettyTextEmitter::end_array() { writer_->writer.EndArray(); }

std::string PrettyTextEmitter::take() { return std::move(text_); }

}  // namespace tandrel_contracts::json
