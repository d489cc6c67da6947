#include "contracts/json.hpp"

#include "contracts/hex.hpp"
#include "contracts/utf8.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace zz::contracts::json {

void* HeapAllocator::Malloc(std::size_t size) {
  if (size == 0) return nullptr;  // RapidJSON asks for nothing and expects null
  void* pointer = std::malloc(size);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

void* HeapAllocator::Realloc(void* original, std::size_t, std::size_t new_size) {
  if (new_size == 0) {
    std::free(original);
    return nullptr;
  }
  void* pointer = std::realloc(original, new_size);
  if (pointer == nullptr) throw std::bad_alloc();  // `original` is still valid and owned by the caller
  return pointer;
}

void HeapAllocator::Free(void* pointer) { std::free(pointer); }

namespace {

using StringBuffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, HeapAllocator>;
using CompactWriter = rapidjson::Writer<StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, HeapAllocator>;

// RapidJSON's own texts ("Missing a comma or '}' after an object member.")
// worded like the rest of our messages: lower-case start, no final period.
std::string parse_reason(rapidjson::ParseErrorCode code) {
  std::string text = rapidjson::GetParseError_En(code);
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty() && text.front() >= 'A' && text.front() <= 'Z') text.front() = static_cast<char>(text.front() - 'A' + 'a');
  return text;
}

std::string position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The parser is iterative, so only our own walks could recurse; cap the depth
// once here instead of in every consumer.
bool within_depth(const Value& v, int depth) {
  if (v.IsArray()) {
    if (depth >= max_depth) return false;
    for (const Value& e : v.GetArray())
      if (!within_depth(e, depth + 1)) return false;
  } else if (v.IsObject()) {
    if (depth >= max_depth) return false;
    for (const auto& m : v.GetObject())
      if (!within_depth(m.value, depth + 1)) return false;
  }
  return true;
}

std::string describe(const Value& v) {
  if (v.IsNull()) return "null";
  if (v.IsBool()) return std::string("boolean `") + (v.GetBool() ? "true" : "false") + "`";
  if (v.IsUint64()) return "integer `" + std::to_string(v.GetUint64()) + "`";
  if (v.IsInt64()) return "integer `" + std::to_string(v.GetInt64()) + "`";
  if (v.IsNumber()) {
    StringBuffer buffer;
    CompactWriter writer(buffer);
    v.Accept(writer);
    return std::string("floating point `") + buffer.GetString() + "`";
  }
  if (v.IsString()) {
    std::string out = "string ";
    append_json_string(out, std::string_view(v.GetString(), v.GetStringLength()));
    return out;
  }
  if (v.IsArray()) return "sequence";
  return "map";
}

template <class T>
Read<T> read_unsigned(const Value& v, std::string_view name) {
  if (!v.IsUint64()) {
    if (v.IsInt64()) return std::unexpected(invalid_value(v, name));
    return std::unexpected(invalid_type(v, name));
  }
  const std::uint64_t n = v.GetUint64();
  if (n > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(v, name));
  return static_cast<T>(n);
}

void write_sorted(std::string& out, const Value& v) {
  switch (v.GetType()) {
    case rapidjson::kNullType: out += "null"; return;
    case rapidjson::kFalseType: out += "false"; return;
    case rapidjson::kTrueType: out += "true"; return;
    case rapidjson::kStringType: append_json_string(out, std::string_view(v.GetString(), v.GetStringLength())); return;
    case rapidjson::kNumberType: {
      if (v.IsUint64()) {
        out += std::to_string(v.GetUint64());
      } else if (v.IsInt64()) {
        out += std::to_string(v.GetInt64());
      } else {
        StringBuffer buffer;
        CompactWriter writer(buffer);
        v.Accept(writer);
        out += buffer.GetString();
      }
      return;
    }
    case rapidjson::kArrayType: {
      out += '[';
      bool first = true;
      for (const Value& e : v.GetArray()) {
        if (!first) out += ',';
        first = false;
        write_sorted(out, e);
      }
      out += ']';
      return;
    }
    case rapidjson::kObjectType: {
      std::vector<const Value::Member*> members;
      members.reserve(v.MemberCount());
      for (const auto& m : v.GetObject()) members.push_back(&m);
      std::stable_sort(members.begin(), members.end(), [](const Value::Member* a, const Value::Member* b) {
        return std::string_view(a->name.GetString(), a->name.GetStringLength()) <
               std::string_view(b->name.GetString(), b->name.GetStringLength());
      });
      out += '{';
      bool first = true;
      for (const Value::Member* m : members) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, std::string_view(m->name.GetString(), m->name.GetStringLength()));
        out += ':';
        write_sorted(out, m->value);
      }
      out += '}';
      return;
    }
  }
}

// The offset of a \uDC00..\uDFFF escape that does not complete a surrogate
// pair, if any. The parser refuses a lone leading surrogate but lets a lone
// trailing one through as bytes that are not UTF-8, which the next read of a
// rewritten file would refuse. Backslashes only occur inside strings of a
// document that parsed, so scanning escapes needs no tokenizer.
std::optional<std::size_t> lone_trailing_surrogate(std::string_view text) {
  bool after_leading = false;  // the previous escape was \uD800..\uDBFF and ended here
  std::size_t end_of_previous = 0;
  std::size_t at = 0;
  while (true) {
    // An empty view may have no storage at all, which memchr must not be given.
    if (at >= text.size()) return std::nullopt;
    const void* hit = std::memchr(text.data() + at, '\\', text.size() - at);
    if (hit == nullptr) return std::nullopt;
    const auto pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (pos + 1 >= text.size()) return std::nullopt;
    if (text[pos + 1] != 'u' || pos + 6 > text.size()) {
      at = pos + 2;
      after_leading = false;
      continue;
    }
    int code = 0;
    for (std::size_t k = pos + 2; k < pos + 6; ++k) code = code * 16 + std::max(hex_digit_value(text[k]), 0);
    const bool trailing = code >= 0xDC00 && code <= 0xDFFF;
    if (trailing && !(after_leading && end_of_previous == pos)) return pos;
    after_leading = code >= 0xD800 && code <= 0xDBFF;
    end_of_previous = pos + 6;
    at = pos + 6;
  }
}

// `lone` is lone_trailing_surrogate of the text as it was before parsing.
Read<Document> finish(Document doc, std::string_view text, std::optional<std::size_t> lone) {
  if (doc.HasParseError()) {
    return std::unexpected(JsonError(parse_reason(doc.GetParseError()) + position(text, doc.GetErrorOffset())));
  }
  if (lone) {
    return std::unexpected(JsonError(parse_reason(rapidjson::kParseErrorStringUnicodeSurrogateInvalid) +
                                     position(text, *lone)));
  }
  if (!within_depth(doc, 0)) {
    return std::unexpected(JsonError("recursion limit exceeded" + position(text, 0)));
  }
  return doc;
}

constexpr unsigned fast_flags = rapidjson::kParseIterativeFlag;
constexpr unsigned checked_flags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

// The parser takes a NUL byte for the end of the text, which would let it
// accept whatever follows; no JSON text holds a raw NUL.
std::optional<JsonError> nul_byte(std::string_view text) {
  const void* nul = text.empty() ? nullptr : std::memchr(text.data(), 0, text.size());
  if (nul == nullptr) return std::nullopt;
  const auto offset = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
  return JsonError("unexpected NUL byte" + position(text, offset));
}

}  // namespace

Read<Document> parse(std::string_view text) {
  if (auto nul = nul_byte(text)) return std::unexpected(std::move(*nul));
  Document doc;
  // Text that fails the quick check goes through the parser's own encoding
  // check, which finds and positions the fault.
  if (is_valid_utf8(text)) {
    doc.Parse<fast_flags>(text.data(), text.size());
  } else {
    doc.Parse<checked_flags>(text.data(), text.size());
  }
  return finish(std::move(doc), text, lone_trailing_surrogate(text));
}

Read<Document> parse_in_place(std::string& text) {
  if (auto nul = nul_byte(text)) return std::unexpected(std::move(*nul));
  // Text that is not UTF-8 is refused whatever else it holds; it is parsed
  // from a bounded stream, as parse() does, because the encoding check takes
  // a cut-off sequence's continuation bytes without looking for the end, and
  // in place it would read past the string's terminator.
  if (!is_valid_utf8(text)) return parse(text);
  // Looks at the original bytes, so it runs before the parser rewrites them.
  const auto lone = lone_trailing_surrogate(text);
  Document doc;
  // The text has no NUL byte, so the parser stops at the string's terminator.
  doc.ParseInsitu<fast_flags>(text.data());
  return finish(std::move(doc), text, lone);
}

JsonError missing_field(std::string_view name) { return JsonError("missing field `" + std::string(name) + "`"); }
JsonError duplicate_field(std::string_view name) { return JsonError("duplicate field `" + std::string(name) + "`"); }
JsonError invalid_type(const Value& found, std::string_view expected) {
  return JsonError("invalid type: " + describe(found) + ", expected " + std::string(expected));
}
JsonError invalid_value(const Value& found, std::string_view expected) {
  return JsonError("invalid value: " + describe(found) + ", expected " + std::string(expected));
}
JsonError unknown_variant(std::string_view found, std::initializer_list<std::string_view> expected) {
  std::string text = "unknown variant `" + std::string(found) + "`, expected ";
  const std::size_t n = expected.size();
  if (n == 0) return JsonError(text + "nothing");
  if (n == 1) return JsonError(text + "`" + std::string(*expected.begin()) + "`");
  if (n == 2) {
    auto it = expected.begin();
    text += "`" + std::string(*it) + "` or `";
    ++it;
    return JsonError(text + std::string(*it) + "`");
  }
  text += "one of ";
  bool first = true;
  for (std::string_view name : expected) {
    if (!first) text += ", ";
    first = false;
    text += "`" + std::string(name) + "`";
  }
  return JsonError(text);
}
JsonError invalid_length(std::size_t found, std::string_view expected) {
  return JsonError("invalid length " + std::to_string(found) + ", expected " + std::string(expected));
}

Read<ObjectReader> ObjectReader::open(const Value& v, std::string_view expected,
                                      std::span<const std::string_view> fields) {
  if (!v.IsObject()) return std::unexpected(invalid_type(v, expected));
  ObjectReader reader;
  reader.slots_.reserve(fields.size());
  for (std::string_view f : fields) reader.slots_.emplace_back(f, nullptr);
  for (const auto& member : v.GetObject()) {
    const std::string_view name(member.name.GetString(), member.name.GetStringLength());
    for (auto& slot : reader.slots_) {
      if (slot.first != name) continue;
      if (slot.second != nullptr) return std::unexpected(duplicate_field(name));
      slot.second = &member.value;
      break;
    }
  }
  return reader;
}

const Value* ObjectReader::find(std::string_view name) const {
  for (const auto& slot : slots_)
    if (slot.first == name) return slot.second;
  assert(false && "field not declared when the ObjectReader was opened");
  return nullptr;
}

namespace {

// Lets RapidJSON's writers append to a std::string, so a large document is not
// copied once more out of a separate buffer.
struct StringSink {
  using Ch = char;
  std::string& out;
  void Put(char c) { out.push_back(c); }
  void Flush() {}
};

}  // namespace

std::string write_pretty(const Value& v, std::size_t expected_size) {
  std::string out;
  out.reserve(expected_size);
  StringSink sink{out};
  rapidjson::PrettyWriter<StringSink, rapidjson::UTF8<>, rapidjson::UTF8<>, HeapAllocator> writer(sink);
  writer.SetIndent(' ', 2);
  v.Accept(writer);
  return out;
}

std::string write_compact_sorted(const Value& v) {
  std::string out;
  write_sorted(out, v);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

Read<bool> Codec<bool>::read(const Value& v) {
  if (!v.IsBool()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.GetBool();
}
Read<std::uint8_t> Codec<std::uint8_t>::read(const Value& v) { return read_unsigned<std::uint8_t>(v, "u8"); }
Read<std::uint16_t> Codec<std::uint16_t>::read(const Value& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
Read<std::uint32_t> Codec<std::uint32_t>::read(const Value& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Read<std::uint64_t> Codec<std::uint64_t>::read(const Value& v) { return read_unsigned<std::uint64_t>(v, "u64"); }
Read<std::int64_t> Codec<std::int64_t>::read(const Value& v) {
  if (v.IsInt64()) return v.GetInt64();
  if (v.IsUint64()) return std::unexpected(invalid_value(v, "i64"));
  return std::unexpected(invalid_type(v, "i64"));
}
Read<std::string> Codec<std::string>::read(const Value& v) {
  if (!v.IsString()) return std::unexpected(invalid_type(v, "a string"));
  return std::string(v.GetString(), v.GetStringLength());
}

}  // namespace zz::contracts::json
