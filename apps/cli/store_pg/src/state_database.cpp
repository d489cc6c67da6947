#include "state_database.hpp"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

#include "shown_address.hpp"
#include "state_file.hpp"

namespace zozidaruva {
namespace {

using Clock = std::chrono::steady_clock;

// The first key of the runs' advisory lock; the second is the hash of the
// schema the state lives in, so states in other schemas do not wait.
constexpr const char* lock_key = "2054845300";

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnectionDeleter {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionDeleter>;

// libpq's text on one line: trailing line breaks dropped, each inner one
// (with the indentation after it) a single space.
std::string one_line(const char* text) {
  std::string line;
  bool pending_space = false;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at == '\n' || *at == '\r' || (pending_space && *at == '\t')) {
      pending_space = true;
      continue;
    }
    if (pending_space && !line.empty()) line.push_back(' ');
    pending_space = false;
    line.push_back(*at);
  }
  return line;
}

CliError connection_error(PGconn* connection) {
  if (connection == nullptr) return CliError::state_database(std::strerror(ENOMEM));
  return CliError::state_database(one_line(PQerrorMessage(connection)));
}

// The server's own message when there is one, else the connection's.
CliError result_error(PGconn* connection, const PGresult* result) {
  const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary != nullptr) return CliError::state_database(one_line(primary));
  return connection_error(connection);
}

// Runs `sql` with text parameters; anything but a completed command or a
// set of rows is the error.
std::expected<Result, CliError> execute(PGconn* connection, const char* sql,
                                        std::initializer_list<const char*> parameters = {}) {
  const std::vector<const char*> values(parameters);
  Result result(PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return std::unexpected(result_error(connection, result.get()));
  }
  return result;
}

// The first column of the first row, if there is one and it is not null.
std::optional<std::string> first_value(const PGresult* result) {
  if (PQntuples(result) < 1 || PQgetisnull(result, 0, 0) != 0) return std::nullopt;
  return std::string(PQgetvalue(result, 0, 0), static_cast<std::size_t>(PQgetlength(result, 0, 0)));
}

// Overwrites the values of a result that held the state (its seed) with zeros.
void wipe_values(PGresult* result) {
  for (int row = 0; row < PQntuples(result); ++row) {
    for (int column = 0; column < PQnfields(result); ++column) {
      std::memset(PQgetvalue(result, row, column), 0, static_cast<std::size_t>(PQgetlength(result, row, column)));
    }
  }
}

CliError missing_state() {
  return CliError::state_database("no state in this database (table zozidaruva_state): create one with `state init` "
                                  "or `state import`");
}

// The result of `select`, which must find the state's one row.
std::expected<Result, CliError> the_row(PGconn* connection, const std::string& select) {
  auto rows = execute(connection, select.c_str());
  if (!rows) return std::unexpected(rows.error());
  if (PQntuples(rows->get()) == 0) return std::unexpected(missing_state());
  if (PQntuples(rows->get()) > 1) {
    wipe_values(rows->get());
    return std::unexpected(CliError::state_database("zozidaruva_state holds more than one row"));
  }
  return rows;
}

// Whether every entry of a comma-separated host (or host address) list is
// this machine: a socket directory, localhost, 127.0.0.1 or ::1.
bool all_local(std::string_view hosts) {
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
  bool local = true;
};

std::expected<UriSettings, CliError> uri_settings(const tandrel_crypto::SecretText& uri) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
  if (options == nullptr) {
    // libpq quotes the offending part of the address, which may be the
    // password: only the text before the quote is shown.
    std::string reason = error != nullptr ? one_line(error) : std::string(std::strerror(ENOMEM));
    if (error != nullptr) PQfreemem(error);
    reason = reason.substr(0, reason.find('"'));
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == ':')) reason.pop_back();
    return std::unexpected(CliError::state_database(reason));
  }
  UriSettings settings;
  bool host_given = false;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    const std::string_view keyword = option->keyword;
    if (keyword == "connect_timeout") settings.connect_timeout = true;
    if (keyword == "sslmode") settings.sslmode = true;
    if (keyword == "host" || keyword == "hostaddr") {
      host_given = true;
      settings.local = settings.local && all_local(option->val);
    }
    std::memset(option->val, 0, std::strlen(option->val));
  }
  PQconninfoFree(options);
  // Without a host in the address, libpq takes it from the environment.
  if (!host_given) {
    for (const char* variable : {"PGHOST", "PGHOSTADDR"}) {
      if (const char* value = std::getenv(variable); value != nullptr) {
        settings.local = settings.local && all_local(value);
      }
    }
  }
  if (std::getenv("PGCONNECT_TIMEOUT") != nullptr) settings.connect_timeout = true;
  if (std::getenv("PGSSLMODE") != nullptr) settings.sslmode = true;
  return settings;
}

void ignore_notice(void*, const char*) {}

// A connection to the database `uri` names, its notices kept off standard
// error. `uri` is wiped once connected or refused.
std::expected<ConnectionHandle, CliError> connect(tandrel_crypto::SecretText uri) {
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
  ConnectionHandle connection(PQconnectdbParams(keywords.data(), values.data(), 1));
  { const tandrel_crypto::SecretText wiped = std::move(uri); }
  if (!connection || PQstatus(connection.get()) != CONNECTION_OK) {
    return std::unexpected(connection_error(connection.get()));
  }
  PQsetNoticeProcessor(connection.get(), ignore_notice, nullptr);
  return connection;
}

// The schema that holds zozidaruva_state on this connection's search_path.
std::expected<std::optional<std::string>, CliError> state_schema(PGconn* connection) {
  auto found = execute(connection,
                       "SELECT n.nspname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = "
                       "c.relnamespace WHERE c.oid = pg_catalog.to_regclass('zozidaruva_state')");
  if (!found) return std::unexpected(found.error());
  return first_value(found->get());
}

// `schema`.zozidaruva_state, each name quoted.
std::expected<std::string, CliError> qualified_table(PGconn* connection, const std::string& schema) {
  char* quoted = PQescapeIdentifier(connection, schema.c_str(), schema.size());
  if (quoted == nullptr) return std::unexpected(connection_error(connection));
  std::string table = std::string(quoted) + ".zozidaruva_state";
  PQfreemem(quoted);
  return table;
}

// Takes the runs' lock on the state in the first schema of the search path,
// saying once that it waits when that takes longer than a second.
std::expected<void, CliError> take_run_lock(PGconn* connection) {
  const auto give_notice_at = Clock::now() + std::chrono::seconds(1);
  for (;;) {
    auto taken = execute(connection,
                         "SELECT pg_catalog.pg_try_advisory_xact_lock($1::integer, "
                         "pg_catalog.hashtext(coalesce(pg_catalog.current_schema(), '')))",
                         {lock_key});
    if (!taken) return std::unexpected(taken.error());
    if (first_value(taken->get()) == "t") return {};
    if (Clock::now() >= give_notice_at) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fputs("waiting for another run to release the state lock\xE2\x80\xA6\n", stderr);
  auto taken = execute(connection,
                       "SELECT pg_catalog.pg_advisory_xact_lock($1::integer, "
                       "pg_catalog.hashtext(coalesce(pg_catalog.current_schema(), '')))",
                       {lock_key});
  if (!taken) return std::unexpected(taken.error());
  return {};
}

class DatabaseHold final : public StateHold {
 public:
  DatabaseHold(ConnectionHandle connection, std::optional<std::string> schema, std::string table)
      : connection_(std::move(connection)), schema_(std::move(schema)), table_(std::move(table)) {}
  // Closing the connection without a commit rolls the run back.
  ~DatabaseHold() override { tandrel_crypto::wipe(loaded_); }

  std::expected<Stored, CliError> stored() override {
    if (!schema_) return Stored::Nothing;
    auto rows = execute(connection_.get(), ("SELECT 1 FROM " + table_ + " FOR UPDATE").c_str());
    if (!rows) return std::unexpected(rows.error());
    row_ = PQntuples(rows->get()) > 0;
    return row_ ? Stored::State : Stored::Nothing;
  }

  std::expected<CliState, CliError> load(WhenMissing) override {
    if (!schema_) return std::unexpected(missing_state());
    auto row = the_row(connection_.get(), "SELECT document FROM " + table_ + " FOR UPDATE");
    if (!row) return std::unexpected(row.error());
    PGresult* result = row->get();
    row_ = true;
    loaded_.assign(PQgetvalue(result, 0, 0), static_cast<std::size_t>(PQgetlength(result, 0, 0)));
    wipe_values(result);
    loaded_text_ = true;
    return read_state_text(loaded_);
  }

  std::expected<void, CliError> save(const CliState& state) override {
    std::string text = render_state(state, loaded_.size() + loaded_.size() / 64 + 4096);
    const tandrel_crypto::WipedOnExit wiped{text};
    // A run that changed nothing writes nothing: its transaction only ends.
    if (!loaded_text_ || text != loaded_) {
      if (auto written = write(text); !written) return written;
    }
    auto committed = execute(connection_.get(), "COMMIT");
    if (!committed) return std::unexpected(committed.error());
    if (std::string_view(PQcmdStatus(committed->get())) != "COMMIT") {
      return std::unexpected(CliError::state_database("the transaction was rolled back"));
    }
    return {};
  }

 private:
  // Creates the table when the database has none, writes the row and
  // notifies the listeners, all inside the run's transaction.
  std::expected<void, CliError> write(const std::string& text) {
    PGconn* connection = connection_.get();
    if (!schema_) {
      auto schema = execute(connection, "SELECT pg_catalog.current_schema()");
      if (!schema) return std::unexpected(schema.error());
      schema_ = first_value(schema->get());
      if (!schema_) {
        return std::unexpected(
            CliError::state_database("no schema to create zozidaruva_state in: the search_path names none that exists"));
      }
      auto table = qualified_table(connection, *schema_);
      if (!table) return std::unexpected(table.error());
      table_ = std::move(*table);
      const std::string create = "CREATE TABLE " + table_ +
                                 " (id smallint PRIMARY KEY DEFAULT 1 CHECK (id = 1), document text NOT NULL, "
                                 "revision bigint NOT NULL DEFAULT 1)";
      if (auto created = execute(connection, create.c_str()); !created) return std::unexpected(created.error());
      // A large state is read and written whole on every run: the fast
      // compression, where the server has it, stores and reads a third of
      // the bytes at little cost.
      auto lz4 = execute(connection,
                         "SELECT 'lz4' = ANY(enumvals) FROM pg_catalog.pg_settings WHERE name = "
                         "'default_toast_compression'");
      if (!lz4) return std::unexpected(lz4.error());
      if (first_value(lz4->get()) == "t") {
        const std::string compression = "ALTER TABLE " + table_ + " ALTER COLUMN document SET COMPRESSION lz4";
        if (auto altered = execute(connection, compression.c_str()); !altered) {
          return std::unexpected(altered.error());
        }
      }
      row_ = false;
    }
    const std::string statement = row_ ? "UPDATE " + table_ + " SET document = $1, revision = revision + 1"
                                       : "INSERT INTO " + table_ + " (document) VALUES ($1)";
    if (auto written = execute(connection, statement.c_str(), {text.c_str()}); !written) {
      return std::unexpected(written.error());
    }
    auto notified = execute(connection, "SELECT pg_catalog.pg_notify($1, $2)",
                            {std::string(state_channel).c_str(), schema_->c_str()});
    if (!notified) return std::unexpected(notified.error());
    return {};
  }

  ConnectionHandle connection_;
  std::optional<std::string> schema_;
  std::string table_;
  bool row_ = false;
  bool loaded_text_ = false;
  // The stored text as loaded, to leave an unchanged state unwritten.
  std::string loaded_;
};

class DatabaseStore final : public StateStore {
 public:
  DatabaseStore(tandrel_crypto::SecretText uri, std::string location)
      : uri_(std::move(uri)), location_(std::move(location)) {}

  std::expected<std::unique_ptr<StateHold>, CliError> hold() override {
    // The address is wiped by the first connection; a run holds its state once.
    if (held_) return std::unexpected(CliError::state_database("the state is already held by this run"));
    held_ = true;
    auto connection = connect(std::move(uri_));
    if (!connection) return std::unexpected(connection.error());
    PGconn* raw = connection->get();
    if (auto begun = execute(raw, "BEGIN"); !begun) return std::unexpected(begun.error());
    if (auto locked = take_run_lock(raw); !locked) return std::unexpected(locked.error());
    auto schema = state_schema(raw);
    if (!schema) return std::unexpected(schema.error());
    std::string table;
    if (*schema) {
      auto qualified = qualified_table(raw, **schema);
      if (!qualified) return std::unexpected(qualified.error());
      table = std::move(*qualified);
    }
    return std::make_unique<DatabaseHold>(std::move(*connection), std::move(*schema), std::move(table));
  }

  const std::string& location() const override { return location_; }

 private:
  tandrel_crypto::SecretText uri_;
  std::string location_;
  bool held_ = false;
};

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, CliError> added_connection_parameters(
    const tandrel_crypto::SecretText& uri) {
  const auto settings = uri_settings(uri);
  if (!settings) return std::unexpected(settings.error());
  std::vector<std::pair<std::string, std::string>> added;
  if (!settings->connect_timeout) added.emplace_back("connect_timeout", "10");
  if (!settings->sslmode && !settings->local) added.emplace_back("sslmode", "verify-full");
  added.emplace_back("client_encoding", "UTF8");
  return added;
}

std::expected<std::unique_ptr<StateStore>, CliError> database_state_store(tandrel_crypto::SecretText uri) {
  std::string location = shown_address(uri.view());
  return std::make_unique<DatabaseStore>(std::move(uri), std::move(location));
}

struct StateDatabaseReader::Connection {
  ConnectionHandle handle;
  std::optional<std::string> schema;
  std::string table;

  // Listens on the channel and finds the table again.
  std::expected<void, CliError> start() {
    const std::string listen = "LISTEN " + std::string(state_channel);
    if (auto listening = execute(handle.get(), listen.c_str()); !listening) return std::unexpected(listening.error());
    auto found = state_schema(handle.get());
    if (!found) return std::unexpected(found.error());
    schema = std::move(*found);
    if (!schema) return std::unexpected(missing_state());
    auto qualified = qualified_table(handle.get(), *schema);
    if (!qualified) return std::unexpected(qualified.error());
    table = std::move(*qualified);
    return {};
  }
};

StateDatabaseReader::StateDatabaseReader(std::unique_ptr<Connection> connection, std::string location)
    : connection_(std::move(connection)), location_(std::move(location)), next_look_(Clock::now() + state_poll_interval) {}

StateDatabaseReader::~StateDatabaseReader() = default;

std::expected<std::unique_ptr<StateDatabaseReader>, CliError> StateDatabaseReader::open(
    tandrel_crypto::SecretText uri) {
  std::string location = shown_address(uri.view());
  auto handle = connect(std::move(uri));
  if (!handle) return std::unexpected(handle.error());
  auto connection = std::make_unique<Connection>(Connection{std::move(*handle), std::nullopt, {}});
  if (auto started = connection->start(); !started) return std::unexpected(started.error());
  return std::unique_ptr<StateDatabaseReader>(new StateDatabaseReader(std::move(connection), std::move(location)));
}

std::expected<CliState, CliError> StateDatabaseReader::read() {
  PGconn* connection = connection_->handle.get();
  if (PQstatus(connection) != CONNECTION_OK) return std::unexpected(connection_error(connection));
  auto row = the_row(connection, "SELECT document, revision FROM " + connection_->table);
  if (!row) return std::unexpected(row.error());
  PGresult* result = row->get();
  last_revision_ = std::strtoll(PQgetvalue(result, 0, 1), nullptr, 10);
  auto state = read_state_text(
      std::string_view(PQgetvalue(result, 0, 0), static_cast<std::size_t>(PQgetlength(result, 0, 0))));
  wipe_values(result);
  return state;
}

int StateDatabaseReader::descriptor() const { return PQsocket(connection_->handle.get()); }

bool StateDatabaseReader::changed() {
  PGconn* connection = connection_->handle.get();
  const auto now = Clock::now();
  if (PQstatus(connection) != CONNECTION_OK || PQconsumeInput(connection) == 0) {
    if (now < next_look_) return false;
    next_look_ = now + state_poll_interval;
    PQreset(connection);
    return PQstatus(connection) == CONNECTION_OK && connection_->start().has_value();
  }
  bool notified = false;
  while (PGnotify* notice = PQnotifies(connection)) {
    if (connection_->schema && *connection_->schema == notice->extra) notified = true;
    PQfreemem(notice);
  }
  if (notified) return true;
  if (now < next_look_) return false;
  next_look_ = now + state_poll_interval;
  auto revision = execute(connection, ("SELECT revision FROM " + connection_->table).c_str());
  if (!revision) return false;
  const auto value = first_value(revision->get());
  return !value || std::strtoll(value->c_str(), nullptr, 10) != last_revision_;
}

}  // namespace zozidaruva
