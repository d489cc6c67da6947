#pragma once
// The state's two tables in one schema: zozidaruva_state, whose one row lists
// the pieces of the state's text in order (with a revision that every write
// moves on), and zozidaruva_state_piece, which holds each piece once by its
// identity.

#include <libpq-fe.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/cli_error.hpp"
#include "pq_calls.hpp"
#include "store_pg/state_pieces.hpp"

namespace zz::store_pg {

// The tables of one state, their names qualified and quoted.
struct StateTables {
  std::string schema;  // the schema's name as stored: the notification's payload
  std::string head;
  std::string pieces;
};

// The BLAKE3 hash of the whole text, kept in the row.
using StateDigest = PieceId;

// The tables in the schema where the connection's search_path finds
// zozidaruva_state; nullopt when it finds none.
[[nodiscard]] std::expected<std::optional<StateTables>, support::CliError> find_state_tables(PGconn* connection);
// Creates both tables in the first schema of the search path.
[[nodiscard]] std::expected<StateTables, support::CliError> create_state_tables(PGconn* connection);

// Whether a read takes the row's lock until the transaction ends.
enum class RowLock : std::uint8_t { None, ForUpdate };

// What a write needs to know of the piece table: the id of every row it
// holds, and the pieces the row lists (their ids and bytes) when the text
// they make was read and checked against the row's digest.
struct StoredPieces {
  std::vector<std::string> held;
  std::vector<PieceId> listed;
  std::vector<std::string_view> texts;
};

// The stored state as read: its text, its revision, its pieces and the
// result that holds their bytes (text and result wiped when destroyed).
struct StoredState {
  StoredState() = default;
  StoredState(StoredState&&) noexcept = default;
  StoredState& operator=(StoredState&&) noexcept = default;
  ~StoredState();
  // The text made again from the pieces.
  [[nodiscard]] std::string joined() const;

  std::string text;
  std::int64_t revision = 0;
  StoredPieces pieces;
  pq::Result rows;
};

// Whether a read tunes the allocator for the one short run that reads the
// state (prepare_heap), or leaves it alone (a long-lived reader).
enum class HeapTuning : std::uint8_t { ForOneRun, None };

// Reads the row and every piece, joins the pieces it lists and checks the
// text against the row's digest. A database without the row is the error
// naming `state init`.
[[nodiscard]] std::expected<StoredState, support::CliError> read_stored_state(PGconn* connection, const StateTables& tables,
                                                                     RowLock lock, HeapTuning heap);
// The ids of every row the piece table holds, none of them checked.
[[nodiscard]] std::expected<StoredPieces, support::CliError> held_pieces(PGconn* connection, const StateTables& tables);

// A text to store, in pieces, with their ids (cut_into_pieces against the
// stored pieces).
struct NextText {
  std::string_view text;
  std::vector<std::string_view> pieces;
  std::vector<PieceId> ids;
};
[[nodiscard]] NextText next_text(std::string_view text, const StoredPieces& stored);

// Whether the state's row exists yet.
enum class HeadRow : std::uint8_t { Missing, Present };

// The digest of a text to store.
[[nodiscard]] StateDigest state_digest(std::string_view text);

// Makes `next` the stored state: keeps the stored pieces it still uses,
// deletes every other row of the piece table, inserts its new pieces and
// writes the row with `digest`, the text's (moving its revision on).
[[nodiscard]] std::expected<void, support::CliError> write_stored_state(PGconn* connection, const StateTables& tables,
                                                               HeadRow row, const StoredPieces& stored,
                                                               const NextText& next, const StateDigest& digest);

// The error for a database without a state.
[[nodiscard]] support::CliError missing_state();

}  // namespace zz::store_pg
