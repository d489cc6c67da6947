#pragma once
// The state in a PostgreSQL database: exactly the text of a state file, kept
// in pieces (the row of zozidaruva_state lists them, zozidaruva_state_piece
// holds them) and read with the file's reader. A run is one transaction: it
// takes a transaction-scoped advisory lock (and the row's lock), reads the
// state, runs its command, writes the pieces that changed and the row only
// when the text changed, announces the change on state_channel and commits.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/cli_error.hpp"
#include "store/cli_state.hpp"
#include "crypto/secret.hpp"
#include "store/state_store.hpp"

namespace zz::store_pg {

// The table that holds the state, in the schema the connection's search_path
// finds it in (or, created by the tool, the first schema of that path).
inline constexpr std::string_view state_table = "zozidaruva_state";
// The channel a committing run notifies, with the table's schema as payload.
inline constexpr std::string_view state_channel = "zozidaruva_state";
// How often a reader that listens for changes looks at the row itself too.
inline constexpr std::chrono::seconds state_poll_interval{5};

// The store in the database that the libpq connection URI `uri` names. Each
// hold connects (connect_timeout 10 and, for a host other than this machine,
// sslmode verify-full, unless the URI or the environment sets them) and wipes
// the address once connected. A database without a state is never given a
// fresh one: StateUse::Replace commands (`state init`, `state import`) create
// the table and the row. Failures are CliError::state_database, and no text
// of them shows the address's password.
[[nodiscard]] std::expected<std::unique_ptr<store::StateStore>, support::CliError> database_state_store(zz::crypto::SecretText uri);

// What a connection adds to `uri`: connect_timeout 10 unless the URI (or
// PGCONNECT_TIMEOUT) sets one; sslmode verify-full when a host it names (or
// PGHOST names, without one in the URI) is not this machine (a socket
// directory, localhost, 127.0.0.1, ::1), unless the URI (or PGSSLMODE) sets
// one; client_encoding UTF8. A URI libpq cannot parse is the error.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, support::CliError> added_connection_parameters(
    const zz::crypto::SecretText& uri);

// A long-lived reader of the state in a database, for a service that answers
// from it: one connection that listens on state_channel and reads the last
// committed state without taking the runs' lock.
class StateDatabaseReader {
 public:
  // Connects as database_state_store does and starts listening; the address
  // is wiped once connected (a lost connection is re-established with
  // libpq's own copy of the parameters).
  [[nodiscard]] static std::expected<std::unique_ptr<StateDatabaseReader>, support::CliError> open(
      zz::crypto::SecretText uri);
  StateDatabaseReader(const StateDatabaseReader&) = delete;
  StateDatabaseReader& operator=(const StateDatabaseReader&) = delete;
  ~StateDatabaseReader();

  // The stored state; a database without one is an error naming `state init`.
  [[nodiscard]] std::expected<store::CliState, support::CliError> read();
  // The connection's socket, readable when a notification may have arrived
  // (-1 while the connection is lost).
  [[nodiscard]] int descriptor() const;
  // Whether the state may have changed since the last read: a notification
  // for this state arrived, the row's revision moved (looked at once every
  // state_poll_interval), or a lost connection was re-established.
  [[nodiscard]] bool changed();

 private:
  struct Connection;
  explicit StateDatabaseReader(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
  std::int64_t last_revision_ = -1;
  std::chrono::steady_clock::time_point next_look_;
};

}  // namespace zz::store_pg
