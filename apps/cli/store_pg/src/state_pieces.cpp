#include "state_pieces.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "crypto/blake3.hpp"

namespace zozidaruva {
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

PieceId piece_id(std::string_view piece) { return tandrel_crypto::blake3_hash(piece).digest; }

std::vector<std::string_view> split_into_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  pieces.reserve(text.size() / 4096 + 1);
  std::size_t start = 0;
  std::size_t at = 0;
  LineWindow window;
  while (at < text.size()) {
    const void* found = std::memchr(text.data() + at, '\n', text.size() - at);
    const std::size_t line_end =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1 : text.size();
    if (line_end - start > max_piece_bytes) {
      if (at > start) {
        pieces.push_back(text.substr(start, at - start));
        start = at;
        continue;
      }
      // One line longer than a piece.
      std::size_t cut = start + max_piece_bytes;
      while (cut > start && continues_a_character(text[cut])) --cut;
      if (cut == start) cut = start + max_piece_bytes;
      pieces.push_back(text.substr(start, cut - start));
      start = at = cut;
      continue;
    }
    window.add(text.substr(at, line_end - at));
    at = line_end;
    if (at - start >= min_piece_bytes && window.allows_a_cut()) {
      pieces.push_back(text.substr(start, at - start));
      start = at;
    }
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

namespace {

// A cheap key for finding a piece of the stored text with the same bytes:
// the size and the bytes at both ends. Candidates are compared in full.
std::size_t rough_key(std::string_view piece) {
  constexpr std::size_t edge = 32;
  const std::hash<std::string_view> hash;
  const std::size_t front = hash(piece.substr(0, edge));
  const std::size_t back = hash(piece.substr(piece.size() - std::min(piece.size(), edge)));
  return front ^ (back * 0x9E3779B97F4A7C15ULL) ^ piece.size();
}

}  // namespace

std::vector<PieceId> piece_ids(std::span<const std::string_view> pieces, const StoredText& before) {
  std::unordered_multimap<std::size_t, std::size_t> stored;
  stored.reserve(before.pieces.size());
  for (std::size_t index = 0; index < before.pieces.size(); ++index) {
    stored.emplace(rough_key(before.pieces[index]), index);
  }
  std::vector<PieceId> ids;
  ids.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    const PieceId* same = nullptr;
    const auto [first, last] = stored.equal_range(rough_key(piece));
    for (auto candidate = first; candidate != last && same == nullptr; ++candidate) {
      if (before.pieces[candidate->second] == piece) same = &before.ids[candidate->second];
    }
    ids.push_back(same != nullptr ? *same : piece_id(piece));
  }
  return ids;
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

}  // namespace zozidaruva
