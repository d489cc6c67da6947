/*
 * Encodes and decodes the server's binary wire form for bigint, one-dimensional bytea arrays and
 * binary COPY data, all big-endian. The writers append fixed 4-byte and 2-byte words with put_u32
 * and put_u16. Reading walks a view with Reader, which consumes from the front and gives nullopt
 * on any short input, so read_piece_list can refuse a truncated or malformed array at each step.
 * The COPY functions go in order: copy_header once, append_copy_row for each row, then
 * append_copy_trailer.
 */
#include "store_pg/binary_values.hpp"

#include <cstring>
#include <optional>

namespace zz::store_pg {
namespace {

// The type of an array's elements, from the server's catalog (bytea).
constexpr std::uint32_t bytea_type = 17;

// Most significant byte first: 17 becomes the bytes 00 00 00 11.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

// Big-endian words read from the front of a view.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::optional<std::uint32_t> u32() {
    if (bytes_.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    // Built big-endian from the first four bytes; the view is shortened only after a whole word is
    // read, so a failed read leaves it as it was.
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[static_cast<std::size_t>(i)]);
    bytes_.remove_prefix(4);
    return value;
  }
  std::optional<std::string_view> take(std::size_t size) {
    if (bytes_.size() < size) return std::nullopt;
    const std::string_view taken = bytes_.substr(0, size);
    bytes_.remove_prefix(size);
    return taken;
  }
  bool done() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

}  // namespace

std::optional<std::int64_t> read_bigint(std::string_view bytes) {
  if (bytes.size() != 8) return std::nullopt;
  std::uint64_t value = 0;
  // The eight bytes are assembled as unsigned and then taken as two's complement, so eight 0xFF
  // bytes read as -1.
  for (const char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
  return static_cast<std::int64_t>(value);
}

std::string write_bytea_array(std::span<const std::string_view> values) {
  // Twenty header bytes are five 4-byte words (dimensions, flags, element type, length, lower
  // bound), and each element adds its own 4-byte length.
  std::size_t size = 20;
  for (const std::string_view value : values) size += 4 + value.size();
  std::string out;
  out.reserve(size);
  put_u32(out, 1);  // dimensions
  put_u32(out, 0);  // no nulls
  put_u32(out, bytea_type);
  put_u32(out, static_cast<std::uint32_t>(values.size()));
  put_u32(out, 1);  // lower bound
  for (const std::string_view value : values) {
    put_u32(out, static_cast<std::uint32_t>(value.size()));
    out.append(value);
  }
  return out;
}

std::string write_piece_list(std::span<const PieceId> ids) {
  std::vector<std::string_view> values;
  values.reserve(ids.size());
  // These are views of each id's 32 bytes, not copies; write_bytea_array copies them into the
  // string it returns.
  for (const PieceId& id : ids) values.emplace_back(reinterpret_cast<const char*>(id.data()), id.size());
  return write_bytea_array(values);
}

std::optional<std::vector<PieceId>> read_piece_list(std::string_view bytes) {
  Reader in(bytes);
  const auto dimensions = in.u32();
  const auto flags = in.u32();
  const auto type = in.u32();
  // An array holding a null has flags 1 and is refused here, as is any element type but bytea.
  if (!dimensions || !flags || !type || *flags != 0 || *type != bytea_type) return std::nullopt;
  std::vector<PieceId> ids;
  // A zero-dimension array is the server's empty array; it has no length or bound words, so it
  // must end right after the three header words.
  if (*dimensions == 0) return in.done() ? std::optional(ids) : std::nullopt;
  if (*dimensions != 1) return std::nullopt;
  const auto count = in.u32();
  const auto lower_bound = in.u32();
  // Each element takes at least 4 + 32 bytes, so a larger count cannot fit, and refusing it keeps
  // resize from allocating for a bogus count: 100 bytes allow at most 2 elements. The lower bound
  // must be present, but its value is not checked.
  if (!count || !lower_bound || *count > bytes.size() / (4 + sizeof(PieceId))) return std::nullopt;
  ids.resize(*count);
  for (PieceId& id : ids) {
    const auto size = in.u32();
    // A null element's length of -1 reads as 0xFFFFFFFF and fails this size check as well.
    if (!size || *size != id.size()) return std::nullopt;
    const auto value = in.take(id.size());
    if (!value) return std::nullopt;
    std::memcpy(id.data(), value->data(), id.size());
  }
  // Bytes left over mean the array held more than its header said.
  if (!in.done()) return std::nullopt;
  return ids;
}

std::string copy_header() {
  // The explicit length of 11 keeps the signature's final NUL byte, where a C-string constructor
  // would stop.
  std::string out("PGCOPY\n\xFF\r\n\0", 11);
  put_u32(out, 0);  // flags
  put_u32(out, 0);  // header extension length
  return out;
}

void append_copy_row(std::string& copy, const PieceId& id, std::string_view content) {
  // The field count 2 is followed by each field as a 4-byte length and its bytes: a row with 100
  // bytes of content takes 2 + 4 + 32 + 4 + 100 = 142 bytes.
  put_u16(copy, 2);
  put_u32(copy, static_cast<std::uint32_t>(id.size()));
  copy.append(reinterpret_cast<const char*>(id.data()), id.size());
  put_u32(copy, static_cast<std::uint32_t>(content.size()));
  copy.append(content);
}

// A field count of -1 in 16 bits marks the end of the data.
void append_copy_trailer(std::string& copy) { put_u16(copy, 0xFFFF); }

}  // namespace zz::store_pg
