#include "state_tables.hpp"

#include <cstring>
#include <unordered_set>

#include "store_pg/binary_values.hpp"
#include "support/heap_setup.hpp"
#include "crypto/blake3.hpp"
#include "crypto/secret.hpp"
#include "pq_calls.hpp"

namespace zz::store_pg {

using support::CliError;
using support::prepare_heap;
namespace {

using PieceSet = std::unordered_set<PieceId, PieceIdHash>;

std::expected<std::string, CliError> quoted(PGconn* connection, const std::string& name) {
  char* escaped = PQescapeIdentifier(connection, name.c_str(), name.size());
  if (escaped == nullptr) return std::unexpected(pq::connection_error(connection));
  std::string text(escaped);
  PQfreemem(escaped);
  return text;
}

std::expected<StateTables, CliError> tables_in(PGconn* connection, std::string schema) {
  auto name = quoted(connection, schema);
  if (!name) return std::unexpected(name.error());
  return StateTables{std::move(schema), *name + ".zozidaruva_state", *name + ".zozidaruva_state_piece"};
}

PieceId id_of(std::string_view bytes) {
  PieceId id{};
  std::memcpy(id.data(), bytes.data(), id.size());
  return id;
}

std::string_view value_of(const PGresult* result, int row, int column) {
  return {PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column))};
}

CliError malformed_row() { return CliError::state_database("the row of zozidaruva_state is malformed"); }

}  // namespace

StoredState::~StoredState() {
  zz::crypto::wipe(text);
  if (rows) pq::wipe_values(rows.get());
}

std::string StoredState::joined() const {
  std::string again;
  for (const std::string_view piece : pieces.texts) again.append(piece);
  return again;
}

CliError missing_state() {
  return CliError::state_database("no state in this database (table zozidaruva_state): create one with `state init` "
                                  "or `state import`");
}

std::expected<std::optional<StateTables>, CliError> find_state_tables(PGconn* connection) {
  auto found = pq::execute(connection,
                           "SELECT n.nspname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
                           "c.relnamespace WHERE c.oid = pg_catalog.to_regclass('zozidaruva_state')");
  if (!found) return std::unexpected(found.error());
  auto schema = pq::first_value(found->get());
  if (!schema) return std::optional<StateTables>();
  auto tables = tables_in(connection, std::move(*schema));
  if (!tables) return std::unexpected(tables.error());
  return std::optional(std::move(*tables));
}

std::expected<StateTables, CliError> create_state_tables(PGconn* connection) {
  auto current = pq::execute(connection, "SELECT pg_catalog.current_schema()");
  if (!current) return std::unexpected(current.error());
  auto schema = pq::first_value(current->get());
  if (!schema) {
    return std::unexpected(
        CliError::state_database("no schema to create zozidaruva_state in: the search_path names none that exists"));
  }
  auto tables = tables_in(connection, std::move(*schema));
  if (!tables) return std::unexpected(tables.error());
  // Pieces are stored as they are, in the row itself: short enough for a
  // page, and a run reads them all, so compressing them would only cost.
  const std::string statements[] = {
      "CREATE TABLE " + tables->head +
          " (id smallint PRIMARY KEY DEFAULT 1 CHECK (id = 1), pieces bytea[] NOT NULL, digest bytea NOT NULL, "
          "revision bigint NOT NULL DEFAULT 1)",
      "ALTER TABLE " + tables->head + " ALTER COLUMN pieces SET STORAGE EXTERNAL",
      "CREATE TABLE " + tables->pieces + " (id bytea PRIMARY KEY, content text NOT NULL) WITH (toast_tuple_target = 8160)",
      "ALTER TABLE " + tables->pieces + " ALTER COLUMN content SET STORAGE EXTERNAL",
  };
  for (const std::string& statement : statements) {
    if (auto done = pq::execute(connection, statement.c_str()); !done) return std::unexpected(done.error());
  }
  return tables;
}

std::expected<StoredPieces, CliError> held_pieces(PGconn* connection, const StateTables& tables) {
  auto rows = pq::execute_binary(connection, ("SELECT id FROM " + tables.pieces).c_str());
  if (!rows) return std::unexpected(rows.error());
  StoredPieces stored;
  stored.held.reserve(static_cast<std::size_t>(PQntuples(rows->get())));
  for (int row = 0; row < PQntuples(rows->get()); ++row) stored.held.emplace_back(value_of(rows->get(), row, 0));
  return stored;
}

std::expected<StoredState, CliError> read_stored_state(PGconn* connection, const StateTables& tables, RowLock lock,
                                                     HeapTuning heap) {
  const std::string select_row =
      "SELECT revision, pieces, digest FROM " + tables.head + (lock == RowLock::ForUpdate ? " FOR UPDATE" : "");
  auto row = pq::execute_binary(connection, select_row.c_str());
  if (!row) return std::unexpected(row.error());
  if (PQntuples(row->get()) == 0) return std::unexpected(missing_state());
  if (PQntuples(row->get()) > 1) {
    return std::unexpected(CliError::state_database("zozidaruva_state holds more than one row"));
  }
  for (int column = 0; column < 3; ++column) {
    if (PQgetisnull(row->get(), 0, column) != 0) return std::unexpected(malformed_row());
  }
  const auto revision = read_bigint(value_of(row->get(), 0, 0));
  auto listed = read_piece_list(value_of(row->get(), 0, 1));
  const std::string_view digest = value_of(row->get(), 0, 2);
  if (!revision || !listed || digest.size() != sizeof(StateDigest)) return std::unexpected(malformed_row());
  // The text is about as long as its pieces allow at most; the heap is made
  // ready for a run on a state of that size before the pieces arrive.
  if (heap == HeapTuning::ForOneRun) prepare_heap(listed->size() * max_piece_bytes);

  StoredState stored;
  auto rows = pq::execute_binary(connection, ("SELECT id, content FROM " + tables.pieces).c_str());
  if (!rows) return std::unexpected(rows.error());
  stored.rows = std::move(*rows);
  PGresult* result = stored.rows.get();
  stored.revision = *revision;
  PieceTexts pieces;
  pieces.reserve(static_cast<std::size_t>(PQntuples(result)));
  stored.pieces.held.reserve(static_cast<std::size_t>(PQntuples(result)));
  for (int at = 0; at < PQntuples(result); ++at) {
    const std::string_view id = value_of(result, at, 0);
    stored.pieces.held.emplace_back(id);
    if (id.size() == sizeof(PieceId)) pieces.emplace(id_of(id), value_of(result, at, 1));
  }
  auto joined = join_pieces(*listed, pieces);
  if (!joined) return std::unexpected(joined.error());
  stored.text = std::move(joined->text);
  if (state_digest(stored.text) != id_of(digest)) {
    return std::unexpected(
        CliError::state_database("the pieces zozidaruva_state lists do not make up the text of its digest"));
  }
  stored.pieces.listed = std::move(*listed);
  stored.pieces.texts = std::move(joined->pieces);
  return stored;
}

StateDigest state_digest(std::string_view text) { return zz::crypto::blake3_hash(text).digest; }

NextText next_text(std::string_view text, const StoredPieces& stored) {
  CutText cut = cut_into_pieces(text, StoredText{stored.texts, stored.listed});
  return NextText{text, std::move(cut.pieces), std::move(cut.ids)};
}

std::expected<void, CliError> write_stored_state(PGconn* connection, const StateTables& tables, HeadRow row,
                                                 const StoredPieces& stored, const NextText& next,
                                                 const StateDigest& digest) {
  const std::vector<PieceId>& listed = next.ids;
  const PieceSet reusable(stored.listed.begin(), stored.listed.end());
  PieceSet kept;
  std::string copy = copy_header();
  const zz::crypto::WipedOnExit wiped{copy};
  bool adds = false;
  for (std::size_t at = 0; at < next.pieces.size(); ++at) {
    if (!kept.insert(listed[at]).second || reusable.contains(listed[at])) continue;
    append_copy_row(copy, listed[at], next.pieces[at]);
    adds = true;
  }
  append_copy_trailer(copy);
  // Whatever the table holds that is not a checked piece kept by the new
  // text goes: pieces no longer used, and rows no list could rely on.
  std::vector<std::string_view> dropped;
  for (const std::string& held : stored.held) {
    if (held.size() != sizeof(PieceId) || !kept.contains(id_of(held)) || !reusable.contains(id_of(held))) {
      dropped.push_back(held);
    }
  }

  if (!dropped.empty()) {
    const std::string remove = "DELETE FROM " + tables.pieces + " WHERE id = ANY($1)";
    auto removed = pq::execute_binary(connection, remove.c_str(), {write_bytea_array(dropped)});
    if (!removed) return std::unexpected(removed.error());
  }
  if (adds) {
    const std::string copy_in = "COPY " + tables.pieces + " (id, content) FROM STDIN (FORMAT binary)";
    if (auto copied = pq::copy_in(connection, copy_in.c_str(), copy); !copied) return copied;
  }
  const std::string write_row =
      row == HeadRow::Present ? "UPDATE " + tables.head + " SET pieces = $1, digest = $2, revision = revision + 1"
                              : "INSERT INTO " + tables.head + " (pieces, digest) VALUES ($1, $2)";
  auto written = pq::execute_binary(
      connection, write_row.c_str(),
      {write_piece_list(listed), std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())});
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace zz::store_pg
