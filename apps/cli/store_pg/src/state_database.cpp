/*
 * Keeps the state store and the long-lived reader on PostgreSQL. A run goes through
 * DatabaseStore::hold (connect, BEGIN, take the advisory lock, find the tables), then
 * DatabaseHold::stored or load, then save. save renders the state, cuts it into pieces, writes
 * only when the piece list changed, notifies state_channel and commits. Destroying the hold
 * without save closes the connection and so rolls the run back. The reader keeps one connection
 * listening on the channel, reads inside a read-only repeatable-read transaction without locks,
 * and decides in changed whether to read again, from notifications, a periodic revision check or a
 * reconnect.
 */
#include "store_pg/state_database.hpp"

#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

#include "store/lock_wait.hpp"
#include "pq_calls.hpp"
#include "support/shown_address.hpp"
#include "store/state_file.hpp"
#include "state_tables.hpp"

namespace zz::store_pg {

using store::CliState;
using store::StateHold;
using store::StateStore;
using store::Stored;
using store::WhenMissing;
using store::read_state_in_place;
using store::render_state;
using store::take_lock_saying_when_waiting;
using support::CliError;
using support::shown_address;
namespace {

using Clock = std::chrono::steady_clock;

// The first key of the runs' advisory lock; the second is the hash of the
// schema the state lives in, so states in other schemas do not wait.
constexpr const char* lock_key = "2054845300";

using pq::ConnectionHandle;
using pq::connection_error;
using pq::execute;
using pq::first_value;
using pq::one_line;

// Whether every entry of a comma-separated host (or host address) list is
// this machine: a socket directory, localhost, 127.0.0.1 or ::1.
bool all_local(std::string_view hosts) {
  // Walks the list one entry at a time: "/tmp,db1" gives "/tmp" (local) and then a remote host, so
  // the result is false. An empty entry counts as local.
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(hosts.find(',', start), hosts.size());
    const std::string_view host = hosts.substr(start, end - start);
    const bool local = host.empty() || host.starts_with('/') || host.starts_with('@') || host == "localhost" ||
                       host == "127.0.0.1" || host == "::1";
    if (!local) return false;
    if (end == hosts.size()) return true;
    start = end + 1;
  }
}

// What the URI itself sets among the parameters the tool would otherwise fill in.
struct UriSettings {
  bool connect_timeout = false;
  bool sslmode = false;
  // local starts true, so a URI that names no host, with none in the environment either, counts as
  // this machine.
  bool local = true;
};

std::expected<UriSettings, CliError> uri_settings(const zz::crypto::SecretText& uri) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
  if (options == nullptr) {
    // libpq quotes the offending part of the address, which may be the
    // password: only the text before the quote is shown.
    std::string reason = error != nullptr ? one_line(error) : std::string(std::strerror(ENOMEM));
    if (error != nullptr) PQfreemem(error);
    // A reason such as `bad value: "..."` is cut to `bad value`, and the trailing spaces and
    // colons are then dropped.
    reason = reason.substr(0, reason.find('"'));
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == ':')) reason.pop_back();
    return std::unexpected(CliError::state_database(reason));
  }
  UriSettings settings;
  bool host_given = false;
  // The parsed array lists every keyword libpq knows, and only those the URI set have a value.
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    if (keyword == "connect_timeout") settings.connect_timeout = true;
    if (keyword == "sslmode") settings.sslmode = true;
    if (keyword == "host" || keyword == "hostaddr") {
      host_given = true;
      settings.local = settings.local && all_local(option->val);
    }
    // Every parsed value, the password among them, is zeroed before the array is freed.
    std::memset(option->val, 0, std::strlen(option->val));
  }
  PQconninfoFree(options);
  // Without a host in the address, libpq takes it from the environment.
  if (!host_given) {
    // Both variables are checked, and either one naming a remote host makes the connection remote.
    for (const char* variable : {"PGHOST", "PGHOSTADDR"}) {
      if (const char* value = std::getenv(variable); value != nullptr) {
        settings.local = settings.local && all_local(value);
      }
    }
  }
  // A timeout or sslmode set in the environment is left to libpq, so none is added.
  if (std::getenv("PGCONNECT_TIMEOUT") != nullptr) settings.connect_timeout = true;
  if (std::getenv("PGSSLMODE") != nullptr) settings.sslmode = true;
  return settings;
}

void ignore_notice(void*, const char*) {}

// A connection to the database `uri` names, its notices kept off standard
// error. `uri` is wiped once connected or refused.
std::expected<ConnectionHandle, CliError> connect(zz::crypto::SecretText uri) {
  const auto added = added_connection_parameters(uri);
  if (!added) return std::unexpected(added.error());
  std::vector<const char*> keywords{"dbname"};
  std::vector<const char*> values{uri.c_str()};
  for (const auto& [keyword, value] : *added) {
    keywords.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  // expand_dbname 1 makes libpq read the URI, given as dbname, as a whole connection string
  // followed by the added keywords. Right after the attempt the URI is moved into a block-scoped
  // copy, so it is gone before any return.
  ConnectionHandle connection(PQconnectdbParams(keywords.data(), values.data(), 1));
  { const zz::crypto::SecretText wiped = std::move(uri); }
  if (!connection || PQstatus(connection.get()) != CONNECTION_OK) {
    return std::unexpected(connection_error(connection.get()));
  }
  // Without this, libpq's default processor prints server notices to standard error.
  PQsetNoticeProcessor(connection.get(), ignore_notice, nullptr);
  return connection;
}

// Takes the runs' lock on the state in the first schema of the search path.
std::expected<void, CliError> take_run_lock(PGconn* connection) {
  // There are two forms of the same lock: a try that answers at once ("t" in text form when taken)
  // and a call that blocks until the lock is free. Both lock for the transaction and are released
  // only at its end.
  return take_lock_saying_when_waiting(
      [connection]() -> std::expected<bool, CliError> {
        auto taken = execute(connection,
                             "SELECT pg_catalog.pg_try_advisory_xact_lock($1::integer, "
                             "pg_catalog.hashtext(coalesce(pg_catalog.current_schema(), '')))",
                             {lock_key});
        if (!taken) return std::unexpected(taken.error());
        return first_value(taken->get()) == "t";
      },
      [connection]() -> std::expected<void, CliError> {
        auto taken = execute(connection,
                             "SELECT pg_catalog.pg_advisory_xact_lock($1::integer, "
                             "pg_catalog.hashtext(coalesce(pg_catalog.current_schema(), '')))",
                             {lock_key});
        if (!taken) return std::unexpected(taken.error());
        return {};
      });
}

class DatabaseHold final : public StateHold {
 public:
  DatabaseHold(ConnectionHandle connection, std::optional<StateTables> tables)
      : connection_(std::move(connection)), tables_(std::move(tables)) {}
  // Closing the connection without a commit rolls the run back.
  ~DatabaseHold() override = default;

  std::expected<Stored, CliError> stored() override {
    // Without tables there is no state, and that is not an error here.
    if (!tables_) return Stored::Nothing;
    // Locks the head row, if there is one, until the run ends, and records whether it exists for
    // write_stored_state.
    auto rows = execute(connection_.get(), ("SELECT 1 FROM " + tables_->head + " FOR UPDATE").c_str());
    if (!rows) return std::unexpected(rows.error());
    row_ = PQntuples(rows->get()) > 0 ? HeadRow::Present : HeadRow::Missing;
    return row_ == HeadRow::Present ? Stored::State : Stored::Nothing;
  }

  std::expected<CliState, CliError> load(WhenMissing) override {
    if (!tables_) return std::unexpected(missing_state());
    auto read = read_stored_state(connection_.get(), *tables_, RowLock::ForUpdate, HeapTuning::ForOneRun);
    if (!read) return std::unexpected(read.error());
    loaded_ = std::move(*read);
    row_ = HeadRow::Present;
    // Parsed in place, as a state file is: the text's memory then takes the
    // next state's text, and the pieces themselves stay for the save.
    const StoredState& loaded = *loaded_;
    return read_state_in_place(loaded_->text, [&loaded]() -> std::expected<std::string, CliError> {
      return loaded.joined();
    });
  }

  std::expected<void, CliError> save(const CliState& state) override {
    // The new capacity is the old size plus 1/64 of it plus 4096: a 640000-byte state asks for
    // 654096 bytes. The rendered text reuses the loaded text's memory.
    std::size_t expected_size = 0;
    std::string buffer;
    if (loaded_) {
      for (const std::string_view piece : loaded_->pieces.texts) expected_size += piece.size();
      buffer = std::move(loaded_->text);
    }
    std::string text = render_state(state, std::move(buffer), expected_size + expected_size / 64 + 4096);
    const zz::crypto::WipedOnExit wiped{text};
    StoredPieces held;
    // Without a load (a command that replaces the state), the pieces already stored are fetched so
    // next_text can compare the new text against them.
    if (!loaded_ && tables_) {
      auto found = held_pieces(connection_.get(), *tables_);
      if (!found) return std::unexpected(found.error());
      held = std::move(*found);
    }
    const StoredPieces& stored = loaded_ ? loaded_->pieces : held;
    const NextText next = next_text(text, stored);
    // A run that changed nothing writes nothing: its transaction only ends.
    if (!loaded_ || next.ids != loaded_->pieces.listed) {
      if (auto written = write(stored, next, state_digest(text)); !written) return written;
    }
    auto committed = execute(connection_.get(), "COMMIT");
    if (!committed) return std::unexpected(committed.error());
    // A COMMIT of a transaction that has already failed completes without an error but reports
    // ROLLBACK, so the status word decides.
    if (std::string_view(PQcmdStatus(committed->get())) != "COMMIT") {
      return std::unexpected(CliError::state_database("the transaction was rolled back"));
    }
    return {};
  }

 private:
  // Creates the tables when the database has none, writes the state and
  // notifies the listeners, all inside the run's transaction.
  std::expected<void, CliError> write(const StoredPieces& stored, const NextText& next, const StateDigest& digest) {
    PGconn* connection = connection_.get();
    // Tables created here have no head row yet, so row_ is set to Missing for the write.
    if (!tables_) {
      auto created = create_state_tables(connection);
      if (!created) return std::unexpected(created.error());
      tables_ = std::move(*created);
      row_ = HeadRow::Missing;
    }
    if (auto written = write_stored_state(connection, *tables_, row_, stored, next, digest); !written) return written;
    // The notification is delivered only if the transaction commits, and its schema payload lets
    // readers of other schemas ignore it.
    auto notified = execute(connection, "SELECT pg_catalog.pg_notify($1, $2)",
                            {std::string(state_channel).c_str(), tables_->schema.c_str()});
    if (!notified) return std::unexpected(notified.error());
    return {};
  }

  ConnectionHandle connection_;
  std::optional<StateTables> tables_;
  // Whether the head row exists, as stored or load last found it; write_stored_state is given it.
  HeadRow row_ = HeadRow::Missing;
  // The state as loaded: its pieces leave an unchanged state unwritten and
  // are kept where the next state still has them.
  std::optional<StoredState> loaded_;
};

class DatabaseStore final : public StateStore {
 public:
  DatabaseStore(zz::crypto::SecretText uri, std::string location)
      : uri_(std::move(uri)), location_(std::move(location)) {}

  std::expected<std::unique_ptr<StateHold>, CliError> hold() override {
    // The address is wiped by the first connection; a run holds its state once.
    if (held_) return std::unexpected(CliError::state_database("the state is already held by this run"));
    // held_ is set before connecting, so even a failed connection leaves the store spent, because
    // the URI is gone after the first attempt.
    held_ = true;
    auto connection = connect(std::move(uri_));
    if (!connection) return std::unexpected(connection.error());
    PGconn* raw = connection->get();
    // The lock is transaction-scoped, so BEGIN must come first; without it the lock would be
    // released at the end of its own statement.
    if (auto begun = execute(raw, "BEGIN"); !begun) return std::unexpected(begun.error());
    if (auto locked = take_run_lock(raw); !locked) return std::unexpected(locked.error());
    // The tables are looked up after the lock, so a run that waited sees tables another run
    // created meanwhile.
    auto tables = find_state_tables(raw);
    if (!tables) return std::unexpected(tables.error());
    return std::make_unique<DatabaseHold>(std::move(*connection), std::move(*tables));
  }

  const std::string& location() const override { return location_; }

 private:
  zz::crypto::SecretText uri_;
  std::string location_;
  bool held_ = false;
};

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, CliError> added_connection_parameters(
    const zz::crypto::SecretText& uri) {
  const auto settings = uri_settings(uri);
  if (!settings) return std::unexpected(settings.error());
  std::vector<std::pair<std::string, std::string>> added;
  if (!settings->connect_timeout) added.emplace_back("connect_timeout", "10");
  // TLS is required only for a remote host: a URI naming localhost with no sslmode gets only
  // connect_timeout and client_encoding. client_encoding is added whatever the URI says.
  if (!settings->sslmode && !settings->local) added.emplace_back("sslmode", "verify-full");
  added.emplace_back("client_encoding", "UTF8");
  return added;
}

std::expected<std::unique_ptr<StateStore>, CliError> database_state_store(zz::crypto::SecretText uri) {
  // The shown address is made before the URI is moved into the store.
  std::string location = shown_address(uri.view());
  return std::make_unique<DatabaseStore>(std::move(uri), std::move(location));
}

struct StateDatabaseReader::Connection {
  ConnectionHandle handle;
  std::optional<StateTables> tables;

  // Listens on the channel and finds the tables again.
  std::expected<void, CliError> start() {
    // LISTEN comes before the lookup, so a change committed after the lookup still sends a
    // notification this connection receives.
    const std::string listen = "LISTEN " + std::string(state_channel);
    if (auto listening = execute(handle.get(), listen.c_str()); !listening) return std::unexpected(listening.error());
    auto found = find_state_tables(handle.get());
    if (!found) return std::unexpected(found.error());
    tables = std::move(*found);
    // Unlike a run, the reader never creates tables, so a database without them is an error here.
    if (!tables) return std::unexpected(missing_state());
    return {};
  }
};

StateDatabaseReader::StateDatabaseReader(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)), next_look_(Clock::now() + state_poll_interval) {}

StateDatabaseReader::~StateDatabaseReader() = default;

std::expected<std::unique_ptr<StateDatabaseReader>, CliError> StateDatabaseReader::open(
    zz::crypto::SecretText uri) {
  auto handle = connect(std::move(uri));
  if (!handle) return std::unexpected(handle.error());
  auto connection = std::make_unique<Connection>(Connection{std::move(*handle), std::nullopt});
  if (auto started = connection->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<StateDatabaseReader>(new StateDatabaseReader(std::move(connection)));
}

std::expected<CliState, CliError> StateDatabaseReader::read() {
  PGconn* connection = connection_->handle.get();
  if (PQstatus(connection) != CONNECTION_OK) return std::unexpected(connection_error(connection));
  if (!connection_->tables) return std::unexpected(missing_state());
  // The row and the pieces it lists, as of one moment.
  if (auto begun = execute(connection, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); !begun) {
    // The transaction gives the row and the pieces as of one snapshot, so a run committing
    // meanwhile cannot mix two states.
    return std::unexpected(begun.error());
  }
  // No row lock is taken, so readers never wait for a run, and a run never waits for readers.
  auto stored = read_stored_state(connection, *connection_->tables, RowLock::None, HeapTuning::None);
  // The ROLLBACK's error counts only when the read succeeded; otherwise the read's own error is
  // returned.
  if (auto ended = execute(connection, "ROLLBACK"); !ended && stored) return std::unexpected(ended.error());
  if (!stored) return std::unexpected(stored.error());
  // changed compares the row's current revision with this one.
  last_revision_ = stored->revision;
  const StoredState& read = *stored;
  return read_state_in_place(stored->text, [&read]() -> std::expected<std::string, CliError> { return read.joined(); });
}

int StateDatabaseReader::descriptor() const { return PQsocket(connection_->handle.get()); }

bool StateDatabaseReader::changed() {
  PGconn* connection = connection_->handle.get();
  const auto now = Clock::now();
  // A lost connection, or one that cannot take in input, is reset at most once an interval. A
  // successful reset listens again and reports a change, because notifications may have been
  // missed.
  if (PQstatus(connection) != CONNECTION_OK || PQconsumeInput(connection) == 0) {
    if (now < next_look_) return false;
    next_look_ = now + state_poll_interval;
    PQreset(connection);
    return PQstatus(connection) == CONNECTION_OK && connection_->start().has_value();
  }
  bool notified = false;
  while (PGnotify* notice = PQnotifies(connection)) {
    // A notification from another schema's run is drained but ignored: payload "public" when this
    // state lives in "app".
    if (connection_->tables && connection_->tables->schema == notice->extra) notified = true;
    PQfreemem(notice);
  }
  if (notified) return true;
  // Without a notification, the revision is read at most once an interval, outside any transaction
  // and without a lock.
  if (now < next_look_ || !connection_->tables) return false;
  next_look_ = now + state_poll_interval;
  auto revision = execute(connection, ("SELECT revision FROM " + connection_->tables->head).c_str());
  // A failed query is not reported as a change; the next interval tries again.
  if (!revision) return false;
  const auto value = first_value(revision->get());
  // The text bigint is parsed with strtoll, and a missing row or null revision counts as a change
  // too.
  return !value || std::strtoll(value->c_str(), nullptr, 10) != last_revision_;
}

}  // namespace zz::store_pg
