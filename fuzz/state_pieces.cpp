// The state's pieces as the database keeps them: the piece list the server
// sends (a bytea[] in binary form) and the cutting of a text against the
// pieces of another. An accepted list written back reads the same; a text
// cut against stored pieces gives exactly its fresh cut, with every piece's
// id its hash, and the pieces make up the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store_pg/binary_values.hpp"
#include "fuzz_support/fuzz_support.hpp"
#include "store_pg/state_pieces.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = zz_fuzz::text_of(data, size);
  if (const auto list = zz::store_pg::read_piece_list(input)) {
    // Any lower bound is read (the order is what counts); the list is written
    // with the server's usual bound of 1.
    zz_fuzz::require(zz::store_pg::read_piece_list(zz::store_pg::write_piece_list(*list)) == list,
                     "piece list written back reads as another list");
  }

  // Before and after, split at the first NUL byte (or the same text twice).
  const std::size_t split = input.find('\0');
  const std::string_view before = input.substr(0, split);
  const std::string_view after = split == std::string_view::npos ? input : input.substr(split + 1);
  const std::vector<std::string_view> stored = zz::store_pg::split_into_pieces(before);
  std::vector<zz::store_pg::PieceId> ids;
  for (const std::string_view piece : stored) ids.push_back(zz::store_pg::piece_id(piece));
  const zz::store_pg::CutText cut = zz::store_pg::cut_into_pieces(after, zz::store_pg::StoredText{stored, ids});
  const std::vector<std::string_view> fresh = zz::store_pg::split_into_pieces(after);
  zz_fuzz::require(cut.pieces == fresh, "cut against stored pieces differs from the fresh cut");
  zz_fuzz::require(cut.ids.size() == cut.pieces.size(), "an id for every piece");
  std::string joined;
  for (std::size_t i = 0; i < cut.pieces.size(); ++i) {
    zz_fuzz::require(!cut.pieces[i].empty() && cut.pieces[i].size() <= zz::store_pg::max_piece_bytes,
                     "a piece out of bounds");
    zz_fuzz::require(cut.ids[i] == zz::store_pg::piece_id(cut.pieces[i]), "a piece's id is not its hash");
    joined.append(cut.pieces[i]);
  }
  zz_fuzz::require_same("pieces make up the text", joined, after);
  return 0;
}
