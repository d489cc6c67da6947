#pragma once
// Values in the server's binary wire form, for the few types the state's
// tables use: bigint, an array of bytea (the piece list) and the rows of a
// binary COPY into the piece table.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state_pieces.hpp"

namespace zz::store_pg {

// A bigint in binary form; anything but 8 bytes is nullopt.
[[nodiscard]] std::optional<std::int64_t> read_bigint(std::string_view bytes);

// A one-dimensional bytea[] of `values` in binary form.
[[nodiscard]] std::string write_bytea_array(std::span<const std::string_view> values);
// The piece list as a one-dimensional bytea[] in binary form.
[[nodiscard]] std::string write_piece_list(std::span<const PieceId> ids);
// A bytea[] in binary form as a piece list: one dimension (or none, for an
// empty array), no nulls, every element 32 bytes; anything else is nullopt.
[[nodiscard]] std::optional<std::vector<PieceId>> read_piece_list(std::string_view bytes);

// The start of a binary COPY: its signature, flags and header extension.
[[nodiscard]] std::string copy_header();
// Appends one (id, content) row of the piece table to a binary COPY.
void append_copy_row(std::string& copy, const PieceId& id, std::string_view content);
// Appends the end-of-data marker of a binary COPY.
void append_copy_trailer(std::string& copy);

}  // namespace zz::store_pg
