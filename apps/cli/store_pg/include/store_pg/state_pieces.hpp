#pragma once
// The state's text in pieces, as the database keeps it: a run that changes a
// few records rewrites the few pieces around them instead of the whole text.
// Cuts fall where the lines before them say, not at fixed distances, so the
// pieces before a change and, a little after it, those after it come out as
// they were.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/cli_error.hpp"

namespace zz::store_pg {

// No piece is longer, so a row holding one fits in a page of its table.
inline constexpr std::size_t max_piece_bytes = 7936;
// A piece ends at a line break only once it is this long (unless the text ends).
inline constexpr std::size_t min_piece_bytes = 512;

// A piece's identity: the BLAKE3 hash of its bytes.
using PieceId = std::array<std::uint8_t, 32>;

// Hashes a PieceId for unordered containers (its first bytes: it is a hash).
struct PieceIdHash {
  std::size_t operator()(const PieceId& id) const noexcept;
};

// The pieces of a stored state by their identities.
using PieceTexts = std::unordered_map<PieceId, std::string_view, PieceIdHash>;

// The BLAKE3 hash of `piece`.
[[nodiscard]] PieceId piece_id(std::string_view piece);

// Cuts `text` into pieces whose concatenation is `text`, each at most
// max_piece_bytes long. A cut falls after a line break chosen by the last
// bytes of the piece's last few lines, once the piece has min_piece_bytes, or
// before the line that would make it too long; a line longer than a piece is
// cut before a UTF-8 lead byte, so every piece of a UTF-8 text is UTF-8
// itself. Where a piece ends depends only on its own bytes and the line after
// it.
[[nodiscard]] std::vector<std::string_view> split_into_pieces(std::string_view text);

// A text as stored: its pieces in order and their identities.
struct StoredText {
  std::span<const std::string_view> pieces;
  std::span<const PieceId> ids;
};

// A text in pieces, with the identity of each.
struct CutText {
  std::vector<std::string_view> pieces;
  std::vector<PieceId> ids;
};

// The pieces split_into_pieces makes of `text`, and their identities. Where
// `text` runs on as pieces of `before` do, those pieces' cuts and identities
// are taken over without looking at their lines or hashing them again (when
// `before` was cut the same way); pieces cut afresh are hashed, unless
// `before` holds one with the same bytes.
[[nodiscard]] CutText cut_into_pieces(std::string_view text, const StoredText& before);

// The text that the list `ids` makes of `pieces`, and the listed pieces in
// order (views of `pieces`' bytes). A listed piece that is missing is the
// state database error naming the tables.
struct JoinedText {
  std::string text;
  std::vector<std::string_view> pieces;
};
[[nodiscard]] std::expected<JoinedText, support::CliError> join_pieces(std::span<const PieceId> ids, const PieceTexts& pieces);

}  // namespace zz::store_pg
