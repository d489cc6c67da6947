#include "store_pg/state_pieces.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "crypto/blake3.hpp"

namespace zz::store_pg {

using support::CliError;
namespace {

// A cut may follow one line in this many (chosen by the ends of the last
// few lines, so records that repeat the same lines still get cuts of their
// own): pieces come out at about 4 KiB.
constexpr std::uint64_t cut_one_line_in = 96;
constexpr std::size_t window_lines = 8;
constexpr std::size_t line_tail_bytes = 16;

// The last line_tail_bytes of a line (fewer for a shorter one), mixed.
std::uint64_t tail_hash(std::string_view line) {
  std::uint64_t words[2] = {0, 0};
  const std::size_t size = std::min(line.size(), line_tail_bytes);
  std::memcpy(reinterpret_cast<char*>(words) + (line_tail_bytes - size), line.data() + line.size() - size, size);
  const std::uint64_t mixed = (words[0] ^ 0x9E3779B97F4A7C15ULL) * 0xBF58476D1CE4E5B9ULL;
  return (mixed ^ std::rotl(words[1] * 0x94D049BB133111EBULL, 29)) * 0x9E3779B97F4A7C15ULL;
}

// The mixed ends of the last window_lines lines, the line `back` lines ago
// rotated by `back` bits, kept up to date line by line.
class LineWindow {
 public:
  void add(std::string_view line) {
    const std::uint64_t tail = tail_hash(line);
    std::uint64_t& oldest = tails_[count_++ % window_lines];
    window_ = std::rotl(window_, 1) ^ std::rotl(oldest, static_cast<int>(window_lines)) ^ tail;
    oldest = tail;
  }
  bool allows_a_cut() const { return (window_ >> 32) % cut_one_line_in == 0; }

 private:
  std::array<std::uint64_t, window_lines> tails_{};
  std::size_t count_ = 0;
  std::uint64_t window_ = 0;
};

bool continues_a_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t PieceIdHash::operator()(const PieceId& id) const noexcept {
  std::size_t value = 0;
  std::memcpy(&value, id.data(), sizeof value);
  return value;
}

PieceId piece_id(std::string_view piece) { return zz::crypto::blake3_hash(piece).digest; }

namespace {

// Where the piece that starts at `start` ends. Nothing before `start` counts,
// and nothing after the first line break past the piece's end: a cut depends
// on those bytes alone.
std::size_t next_cut(std::string_view text, std::size_t start) {
  std::size_t at = start;
  LineWindow window;
  while (at < text.size()) {
    const void* found = std::memchr(text.data() + at, '\n', text.size() - at);
    const std::size_t line_end =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1 : text.size();
    if (line_end - start > max_piece_bytes) {
      if (at > start) return at;
      // One line longer than a piece.
      std::size_t cut = start + max_piece_bytes;
      while (cut > start && continues_a_character(text[cut])) --cut;
      return cut == start ? start + max_piece_bytes : cut;
    }
    window.add(text.substr(at, line_end - at));
    at = line_end;
    if (at - start >= min_piece_bytes && window.allows_a_cut()) return at;
  }
  return text.size();
}

// Stored pieces are found by their first bytes.
constexpr std::size_t front_bytes = 32;

std::size_t front_key(std::string_view bytes) { return std::hash<std::string_view>{}(bytes.substr(0, front_bytes)); }

bool has_line_break(std::string_view piece) { return std::memchr(piece.data(), '\n', piece.size()) != nullptr; }

}  // namespace

std::vector<std::string_view> split_into_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  pieces.reserve(text.size() / 4096 + 1);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = next_cut(text, start);
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

CutText cut_into_pieces(std::string_view text, const StoredText& before) {
  std::unordered_multimap<std::size_t, std::size_t> stored_from;
  stored_from.reserve(before.pieces.size());
  for (std::size_t index = 0; index < before.pieces.size(); ++index) {
    if (before.pieces[index].size() >= front_bytes) stored_from.emplace(front_key(before.pieces[index]), index);
  }
  const auto stored_at = [&](std::size_t at, std::size_t index) {
    const std::string_view piece = before.pieces[index];
    return text.size() - at >= piece.size() && std::memcmp(text.data() + at, piece.data(), piece.size()) == 0;
  };
  CutText cut;
  cut.pieces.reserve(text.size() / 4096 + 1);
  cut.ids.reserve(text.size() / 4096 + 1);
  std::size_t at = 0;
  while (at < text.size()) {
    // Where the text runs on as stored pieces do from here, their cuts are
    // the ones a fresh cut would make: each rests on its own bytes and the
    // line after it, so a run of them stands up to the last that is followed
    // by a stored piece with a line break (or by the end of both texts).
    std::size_t taken = 0;
    if (text.size() - at >= front_bytes) {
      const auto [first, last] = stored_from.equal_range(front_key(text.substr(at)));
      for (auto candidate = first; candidate != last && taken == 0; ++candidate) {
        const std::size_t from = candidate->second;
        std::size_t index = from;
        std::size_t end = at;
        while (index < before.pieces.size() && stored_at(end, index)) {
          if (has_line_break(before.pieces[index])) taken = index - from;
          end += before.pieces[index].size();
          ++index;
        }
        if (index == before.pieces.size() && end == text.size()) taken = index - from;
        for (std::size_t stands = from; stands < from + taken; ++stands) {
          cut.pieces.push_back(text.substr(at, before.pieces[stands].size()));
          cut.ids.push_back(before.ids[stands]);
          at += before.pieces[stands].size();
        }
      }
    }
    if (taken > 0) continue;
    const std::size_t end = next_cut(text, at);
    const std::string_view piece = text.substr(at, end - at);
    const PieceId* known = nullptr;
    if (piece.size() >= front_bytes) {
      const auto [same_first, same_last] = stored_from.equal_range(front_key(piece));
      for (auto candidate = same_first; candidate != same_last && known == nullptr; ++candidate) {
        if (before.pieces[candidate->second] == piece) known = &before.ids[candidate->second];
      }
    }
    cut.pieces.push_back(piece);
    cut.ids.push_back(known != nullptr ? *known : piece_id(piece));
    at = end;
  }
  return cut;
}

std::expected<JoinedText, CliError> join_pieces(std::span<const PieceId> ids, const PieceTexts& pieces) {
  JoinedText joined;
  joined.pieces.reserve(ids.size());
  std::size_t size = 0;
  for (const PieceId& id : ids) {
    const auto found = pieces.find(id);
    if (found == pieces.end()) {
      return std::unexpected(
          CliError::state_database("zozidaruva_state lists a piece that zozidaruva_state_piece does not hold"));
    }
    joined.pieces.push_back(found->second);
    size += found->second.size();
  }
  joined.text.reserve(size);
  for (const std::string_view piece : joined.pieces) joined.text.append(piece);
  return joined;
}

}  // namespace zz::store_pg
