/*
 * Wraps the libpq calls the store makes so that each gives a Result or a CliError instead of a raw
 * status. Every query goes through checked, which treats any status other than a finished command
 * or a set of rows as an error and prefers the server's primary message to the connection's last
 * error. one_line flattens these multi-line texts for a single-line message. copy_in drives a
 * whole COPY FROM STDIN: it starts the copy, sends the data in slices, ends it and drains every
 * result. first_value reads one value from a result and wipe_values zeros a result's values.
 */
#include "pq_calls.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace zz::store_pg::pq {

using support::CliError;
namespace {

// The primary field is the server's message alone, without the detail and context lines that
// PQerrorMessage would add.
CliError result_error(PGconn* connection, const PGresult* result) {
  const char* primary = result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary != nullptr) return CliError::state_database(one_line(primary));
  return connection_error(connection);
}

std::expected<Result, CliError> checked(PGconn* connection, Result result) {
  // A null result counts as a fatal error, so the connection's own message explains it.
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return std::unexpected(result_error(connection, result.get()));
  }
  return result;
}

}  // namespace

std::string one_line(const char* text) {
  std::string line;
  bool pending_space = false;
  for (const char* at = text; *at != '\0'; ++at) {
    // A line break sets a pending space, and a tab right after a break is folded into it:
    // "a\n\tb\n" becomes "a b". The space is written only before the next kept character and never
    // at the start, so leading and trailing breaks vanish.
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
  // PQconnectdbParams gives a null connection only when it cannot allocate one, so the message is
  // the one for ENOMEM.
  if (connection == nullptr) return CliError::state_database(std::strerror(ENOMEM));
  return CliError::state_database(one_line(PQerrorMessage(connection)));
}

std::expected<Result, CliError> execute(PGconn* connection, const char* sql,
                                        std::initializer_list<const char*> parameters) {
  // Every parameter is sent as text with libpq's default lengths and formats, and results come
  // back as text.
  const std::vector<const char*> values(parameters);
  return checked(connection, Result(PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr,
                                                 values.data(), nullptr, nullptr, 0)));
}

std::expected<Result, CliError> execute_binary(PGconn* connection, const char* sql,
                                               std::initializer_list<std::string_view> parameters) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const std::string_view parameter : parameters) {
    // libpq takes lengths as int, so a longer value is refused before anything is sent.
    if (parameter.size() > static_cast<std::size_t>(INT_MAX)) {
      return std::unexpected(CliError::state_database("a value is too large to send"));
    }
    values.push_back(parameter.data());
    lengths.push_back(static_cast<int>(parameter.size()));
    // Every parameter is sent in binary form, and the last argument asks for binary results too.
    formats.push_back(static_cast<int>(Format::Binary));
  }
  return checked(connection,
                 Result(PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                     lengths.data(), formats.data(), static_cast<int>(Format::Binary))));
}

std::expected<void, CliError> copy_in(PGconn* connection, const char* sql, std::string_view data) {
  Result started(PQexec(connection, sql));
  // Any status but COPY_IN means the statement failed or was not a COPY. A failed one keeps its
  // own error, and one that succeeded as something else gets the generic message.
  if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN) {
    if (auto failed = checked(connection, std::move(started)); !failed) return std::unexpected(failed.error());
    return std::unexpected(CliError::state_database("the server did not start the copy"));
  }
  // Sent in slices: one call takes an int's worth at most.
  constexpr std::size_t slice = 1 << 20;
  // 1 << 20 bytes go per call, so 3 MiB of data takes three calls.
  for (std::size_t at = 0; at < data.size(); at += slice) {
    const std::size_t size = std::min(slice, data.size() - at);
    if (PQputCopyData(connection, data.data() + at, static_cast<int>(size)) != 1) {
      return std::unexpected(connection_error(connection));
    }
  }
  // A null message ends the copy normally; it does not abort it.
  if (PQputCopyEnd(connection, nullptr) != 1) return std::unexpected(connection_error(connection));
  std::expected<void, CliError> outcome;
  // Results are read until none are left, so the connection is idle again; every one is drained,
  // but only the first failure is kept.
  while (PGresult* raw = PQgetResult(connection)) {
    auto finished = checked(connection, Result(raw));
    if (!finished && outcome) outcome = std::unexpected(finished.error());
  }
  return outcome;
}

std::optional<std::string> first_value(const PGresult* result) {
  // Only row 0, column 0 is read, and its bytes are copied by length, so a binary value with zero
  // bytes inside comes through whole.
  if (PQntuples(result) < 1 || PQgetisnull(result, 0, 0) != 0) return std::nullopt;
  return std::string(PQgetvalue(result, 0, 0), static_cast<std::size_t>(PQgetlength(result, 0, 0)));
}

void wipe_values(PGresult* result) {
  for (int row = 0; row < PQntuples(result); ++row) {
    for (int column = 0; column < PQnfields(result); ++column) {
      // PQgetvalue points into the result's own storage, so this zeros the bytes libpq holds
      // before PQclear frees them.
      std::memset(PQgetvalue(result, row, column), 0, static_cast<std::size_t>(PQgetlength(result, row, column)));
    }
  }
}

}  // namespace zz::store_pg::pq
