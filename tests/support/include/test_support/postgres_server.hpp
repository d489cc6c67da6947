#pragma once
// A PostgreSQL server of a test's own: a cluster made with initdb in a
// temporary directory and run as the `postgres` system user, listening only
// on 127.0.0.1 at a free port and on a socket in that directory; stopped and
// removed with the object. Local socket connections are trusted; connections
// over TCP need a password (scram-sha-256).

#include <optional>
#include <string>

#include "temp_dir.hpp"

namespace zz_test {

class PostgresServer {
 public:
  // Why no server can be started here (not root, no postgres user, the
  // server's programs missing); nothing when one can.
  [[nodiscard]] static std::optional<std::string> unavailable();

  // Creates the cluster and starts the server; throws when either fails
  // within 60 seconds.
  PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;
  ~PostgresServer();

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::string& socket_directory() const { return directory_.path(); }

  // "postgresql://{user}:{password}@127.0.0.1:{port}/{database}" (no password
  // part when `password` is empty).
  [[nodiscard]] std::string tcp_uri(const std::string& user, const std::string& password,
                                    const std::string& database = "postgres") const;
  // The superuser over the socket: "postgresql:///{database}?host={dir}&port={port}&user=postgres".
  [[nodiscard]] std::string socket_uri(const std::string& database = "postgres") const;

  // Runs `sql` as the superuser through the socket (psql, stopping at the
  // first error) and returns its unaligned, tuples-only output; throws with
  // psql's report when it fails or takes longer than 60 seconds.
  std::string sql(const std::string& sql, const std::string& database = "postgres") const;

  // The full path of one of the server's programs ("psql", "pg_ctl").
  [[nodiscard]] std::string program(const std::string& name) const { return binaries_ + "/" + name; }

  // Stops the server at once (as a crash would) or starts it again.
  void stop();
  void start();

 private:
  TempDir directory_;
  std::string binaries_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace zz_test
