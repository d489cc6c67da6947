#pragma once
// The libpq calls the store makes, with their failures as CliError values.

#include <libpq-fe.h>

#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/cli_error.hpp"

namespace zz::store_pg::pq {

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnectionDeleter {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionDeleter>;

// How parameters are sent or results come back.
enum class Format : int { Text = 0, Binary = 1 };

// libpq's text on one line: trailing line breaks dropped, each inner one
// (with the indentation after it) a single space.
[[nodiscard]] std::string one_line(const char* text);

// The connection's last error as a state database error.
[[nodiscard]] support::CliError connection_error(PGconn* connection);

// Runs `sql` with text parameters and text results; anything but a completed
// command or a set of rows is the error (the server's own message when it
// gave one).
[[nodiscard]] std::expected<Result, support::CliError> execute(PGconn* connection, const char* sql,
                                                      std::initializer_list<const char*> parameters = {});
// Runs `sql` with parameters and results in binary form.
[[nodiscard]] std::expected<Result, support::CliError> execute_binary(PGconn* connection, const char* sql,
                                                             std::initializer_list<std::string_view> parameters = {});

// Sends `data` into the COPY FROM STDIN that `sql` starts and ends it.
[[nodiscard]] std::expected<void, support::CliError> copy_in(PGconn* connection, const char* sql, std::string_view data);

// The first column of the first row, if there is one and it is not null.
[[nodiscard]] std::optional<std::string> first_value(const PGresult* result);

// Overwrites every value of a result (the state's seed may be among them)
// with zeros.
void wipe_values(PGresult* result);

}  // namespace zz::store_pg::pq
