// The state's pieces as the database keeps them: the piece list the server
// sends (a bytea[] in binary form) and the cutting of a text against the
// pieces of another. An accepted list written back reads the same; a text
// cut against stored pieces gives exactly its fresh cut, with every piece's
// id its hash, and the pieces make up the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "binary_values.hpp"
#include "fuzz_support.hpp"
#include "state_pieces.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = zz_fuzz::text_of(data, size);
  if (const auto list = zozidaruva::read_piece_list(input)) {
    // Any lower bound is read (the order is what counts); the list is written
    // with the server's usual bound of 1.
    zz_fuzz::require(zozidaruva::read_piece_list(zozidaruva::write_piece_list(*list)) == list,
                     "piece list written back reads as another list");
  }

  // Before and after, split at the first NUL byte (or the same text twice).
  const std::size_t split = input.find('\0');
  const std::string_view before = input.substr(0, split);
  const std::string_view after = split == std::string_view::npos ? input : input.substr(split + 1);
  const std::vector<std::string_view> stored = zozidaruva::split_into_pieces(before);
  std::vector<zozidaruva::PieceId> ids;
  for (const std::string_view piece : stored) ids.push_back(zozidaruva::piece_id(piece));
  const zozidaruva::CutText cut = zozidaruva::cut_into_pieces(after, zozidaruva::StoredText{stored, ids});
  const std::vector<std::string_view> fresh = zozidaruva::split_into_pieces(after);
  zz_fuzz::require(cut.pieces == fresh, "cut against stored pieces differs from the fresh cut");
  zz_fuzz::require(cut.ids.size() == cut.pieces.size(), "an id for every piece");
  std::string joined;
  for (std::size_t i = 0; i < cut.pieces.size(); ++i) {
    zz_fuzz::require(!cut.pieces[i].empty() && cut.pieces[i].size() <= zozidaruva::max_piece_bytes,
                     "a piece out of bounds");
    zz_fuzz::require(cut.ids[i] == zozidaruva::piece_id(cut.pieces[i]), "a piece's id is not its hash");
    joined.append(cut.pieces[i]);
  }
  zz_fuzz::require_same("pieces make up the text", joined, after);
  return 0;
}
