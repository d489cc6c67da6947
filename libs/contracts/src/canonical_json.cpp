#include "contracts/canonical_json.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "contracts/quote.hpp"

namespace zz::contracts {

namespace {

// Combining marks that take part in composition; all are two-byte UTF-8
// sequences 0xCC 0x80..0x8C.
constexpr unsigned char mark_lead = 0xCC;
constexpr unsigned char grave = 0x80;
constexpr unsigned char acute = 0x81;
constexpr unsigned char circumflex = 0x82;
constexpr unsigned char tilde = 0x83;
constexpr unsigned char diaeresis = 0x88;
constexpr unsigned char ring = 0x8A;
constexpr unsigned char caron = 0x8C;

// The precomposed code point for a base letter followed by a mark (given by the
// second byte of its UTF-8 form), when the pair is in the composition table.
std::optional<char32_t> compose(char base, unsigned char mark) {
  // In Latin-1 each lower-case letter sits 0x20 above its upper-case form.
  auto vowel = [&](char32_t grave_cp, char32_t acute_cp, char32_t circ_cp, std::optional<char32_t> tilde_cp,
                   char32_t diaeresis_cp, std::optional<char32_t> ring_cp) -> std::optional<char32_t> {
    switch (mark) {
      case grave: return grave_cp;
      case acute: return acute_cp;
      case circumflex: return circ_cp;
      case tilde: return tilde_cp;
      case diaeresis: return diaeresis_cp;
      case ring: return ring_cp;
      default: return std::nullopt;
    }
  };
  const bool lower = base >= 'a' && base <= 'z';
  const char32_t shift = lower ? 0x20 : 0;
  switch (base) {
    case 'A':
    case 'a': return vowel(0xC0 + shift, 0xC1 + shift, 0xC2 + shift, 0xC3 + shift, 0xC4 + shift, 0xC5 + shift);
    case 'E':
    case 'e': return vowel(0xC8 + shift, 0xC9 + shift, 0xCA + shift, std::nullopt, 0xCB + shift, std::nullopt);
    case 'I':
    case 'i': return vowel(0xCC + shift, 0xCD + shift, 0xCE + shift, std::nullopt, 0xCF + shift, std::nullopt);
    case 'O':
    case 'o': return vowel(0xD2 + shift, 0xD3 + shift, 0xD4 + shift, 0xD5 + shift, 0xD6 + shift, std::nullopt);
    case 'U':
    case 'u': return vowel(0xD9 + shift, 0xDA + shift, 0xDB + shift, std::nullopt, 0xDC + shift, std::nullopt);
    case 'N':
    case 'n':
      if (mark == tilde) return 0xD1 + shift;
      return std::nullopt;
    case 'C':
    case 'c':
      if (mark == caron) return lower ? 0x10D : 0x10C;
      return std::nullopt;
    case 'S':
    case 's':
      if (mark == caron) return lower ? 0x161 : 0x160;
      return std::nullopt;
    case 'Z':
    case 'z':
      if (mark == caron) return lower ? 0x17E : 0x17D;
      return std::nullopt;
    case 'Y':
      if (mark == acute) return 0xDD;
      return std::nullopt;
    case 'y':
      if (mark == acute) return 0xFD;
      if (mark == diaeresis) return 0xFF;
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Every composed character lies in U+0080..U+07FF: two UTF-8 bytes.
void append_two_byte_utf8(std::string& out, char32_t cp) {
  out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
  out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `segments` counts the path's segments: an empty key is a segment too, so an
// empty path string alone does not mean the top.
std::string path_text(const std::string& path, std::size_t segments) {
  return segments == 0 ? std::string("<root>") : path;
}

// Canonicalises and writes one value in a single pass. `path` holds the
// dotted path of the value; `depth` counts the arrays and objects around it.
class CanonicalWriter {
 public:
  std::expected<void, CoreError> write(const json::Value& value, std::string& out, int depth) {
    switch (value.GetType()) {
      case rapidjson::kNullType: out += "null"; return {};
      case rapidjson::kFalseType: out += "false"; return {};
      case rapidjson::kTrueType: out += "true"; return {};
      case rapidjson::kNumberType: return write_number(value, out);
      case rapidjson::kStringType: {
        const std::string_view text(value.GetString(), value.GetStringLength());
        // ASCII text is its own normal form: written without a copy.
        if (is_ascii(text)) {
          json::append_json_string(out, text);
        } else {
          json::append_json_string(out, normalize_string(text));
        }
        return {};
      }
      case rapidjson::kArrayType: return write_array(value, out, depth + 1);
      case rapidjson::kObjectType: return write_object(value, out, depth + 1);
    }
    return {};
  }

 private:
  std::expected<void, CoreError> write_number(const json::Value& value, std::string& out) {
    if (value.IsInt64()) {
      out += std::to_string(value.GetInt64());
    } else if (value.IsUint64()) {
      out += std::to_string(value.GetUint64());
    } else {
      return std::unexpected(CoreError::canonical_serialization(
          "floating-point number at " + path_text(path_, segments_) +
          " cannot be canonicalised; use an integer or a decimal string in signed contracts"));
    }
    return {};
  }

  std::expected<void, CoreError> check_depth(int depth) const {
    // Bounded recursion: the same limit the parser applies to documents.
    if (depth > json::max_depth) {
      return std::unexpected(CoreError::canonical_serialization(
          "value nested deeper than " + std::to_string(json::max_depth) + " levels at " + path_text(path_, segments_)));
    }
    return {};
  }

  // Extends the path by one segment for the lifetime of the guard.
  class Segment {
   public:
    Segment(std::string& path, std::size_t& segments, std::string_view segment)
        : path_(path), segments_(segments), saved_(path.size()) {
      if (segments_ > 0) path_.push_back('.');
      path_.append(segment);
      ++segments_;
    }
    ~Segment() {
      path_.resize(saved_);
      --segments_;
    }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

   private:
    std::string& path_;
    std::size_t& segments_;
    std::size_t saved_;
  };

  std::expected<void, CoreError> write_array(const json::Value& value, std::string& out, int depth) {
    ZZ_TRY(check_depth(depth));
    out.push_back('[');
    rapidjson::SizeType index = 0;
    for (const json::Value& element : value.GetArray()) {
      if (index != 0) out.push_back(',');
      Segment segment(path_, segments_, std::to_string(index));
      ZZ_TRY(write(element, out, depth));
      ++index;
    }
    out.push_back(']');
    return {};
  }

  struct Member {
    std::string key;    // normalised
    std::size_t begin;  // canonical value bytes within the object's scratch buffer
    std::size_t end;
  };

  std::expected<void, CoreError> write_object(const json::Value& value, std::string& out, int depth) {
    ZZ_TRY(check_depth(depth));
    // Values are visited in the order of the raw keys so that the first error
    // reported does not depend on the order members stood in the document.
    std::vector<const json::Value::Member*> raw;
    raw.reserve(value.MemberCount());
    for (const auto& member : value.GetObject()) raw.push_back(&member);
    std::stable_sort(raw.begin(), raw.end(), [](const auto* a, const auto* b) {
      return std::string_view(a->name.GetString(), a->name.GetStringLength()) <
             std::string_view(b->name.GetString(), b->name.GetStringLength());
    });

    // ASCII keys are their own normal forms, so the raw order is the canonical
    // one and the values go straight to `out`, without a scratch copy per level.
    if (std::all_of(raw.begin(), raw.end(), [](const auto* member) {
          return is_ascii(std::string_view(member->name.GetString(), member->name.GetStringLength()));
        })) {
      const auto duplicate = std::adjacent_find(raw.begin(), raw.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->name.GetString(), a->name.GetStringLength()) ==
               std::string_view(b->name.GetString(), b->name.GetStringLength());
      });
      out.push_back('{');
      for (const auto* member : raw) {
        const std::string_view key(member->name.GetString(), member->name.GetStringLength());
        if (member != raw.front()) out.push_back(',');
        json::append_json_string(out, key);
        out.push_back(':');
        Segment segment(path_, segments_, key);
        ZZ_TRY(write(member->value, out, depth));
      }
      // As on the general path: every value is visited before a duplicate key is reported.
      if (duplicate != raw.end()) {
        return std::unexpected(CoreError::canonical_serialization(
            "duplicate object key " +
            quoted_form(std::string_view((*duplicate)->name.GetString(), (*duplicate)->name.GetStringLength())) +
            " after Unicode normalisation"));
      }
      out.push_back('}');
      return {};
    }

    std::string scratch;
    std::vector<Member> members;
    members.reserve(raw.size());
    for (const auto* member : raw) {
      std::string key = normalize_string(std::string_view(member->name.GetString(), member->name.GetStringLength()));
      const std::size_t begin = scratch.size();
      {
        Segment segment(path_, segments_, key);
        ZZ_TRY(write(member->value, scratch, depth));
      }
      members.push_back(Member{std::move(key), begin, scratch.size()});
    }

    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    const auto duplicate = std::adjacent_find(members.begin(), members.end(),
                                              [](const Member& a, const Member& b) { return a.key == b.key; });
    if (duplicate != members.end()) {
      return std::unexpected(CoreError::canonical_serialization(
          "duplicate object key " + quoted_form(duplicate->key) + " after Unicode normalisation"));
    }

    out.push_back('{');
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i != 0) out.push_back(',');
      json::append_json_string(out, members[i].key);
      out.push_back(':');
      out.append(scratch, members[i].begin, members[i].end - members[i].begin);
    }
    out.push_back('}');
    return {};
  }

  std::string path_;
  std::size_t segments_ = 0;
};

}  // namespace

std::expected<std::string, CoreError> canonical_bytes(const json::Value& value) {
  std::string out;
  CanonicalWriter writer;
  ZZ_TRY(writer.write(value, out, 0));
  return out;
}

std::string normalize_string(std::string_view text) {
  if (is_ascii(text)) return std::string(text);

  // Base letters are ASCII and the marks are two-byte sequences, so composing
  // byte-wise gives the same result as walking code points: an ASCII byte never
  // sits inside a multi-byte sequence, and 0xCC always starts one.
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == mark_lead) {
      if (auto cp = compose(c, static_cast<unsigned char>(text[i + 2]))) {
        append_two_byte_utf8(out, *cp);
        i += 3;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace zz::contracts
