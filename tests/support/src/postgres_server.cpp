/*
 * Runs a throwaway PostgreSQL server for tests in its own temporary directory, owned by the
 * postgres system user. unavailable reports why such a server cannot run here. The constructor
 * picks the server programs and a loopback port, creates a cluster with initdb, and starts it.
 * start and stop call pg_ctl and keep running_ in step, so repeating either does nothing, and the
 * destructor stops the server. sql runs a statement through psql as the postgres role over the
 * Unix socket.
 */
#include "test_support/postgres_server.hpp"

#include <glob.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "test_support/child_process.hpp"

namespace zz_test {
namespace {

constexpr auto time_limit = std::chrono::seconds(60);

// The directory of the newest installed server's programs, or empty.
std::string server_binaries() {
  glob_t found{};
  std::string directory;
  if (::glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    // glob sorts matches by name, and the last one is taken; with 15 and 16 installed, that is 16.
    directory = found.gl_pathv[found.gl_pathc - 1];
    // Cuts off the trailing "/initdb", leaving the bin directory.
    directory.resize(directory.size() - std::string("/initdb").size());
  }
  ::globfree(&found);
  return directory;
}

// A port on 127.0.0.1 that was free a moment ago.
int free_port() {
  // Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The socket
  // is then closed so the server can bind that port.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  // sin_port is in network byte order.
  return ntohs(address.sin_port);
}

// Runs `argv` as the postgres user in `cwd`; throws with its output when it fails.
std::string run_as_postgres(std::vector<std::string> argv, const std::string& cwd) {
  // runuser switches to postgres before running the command, which shifts the real program to
  // argv[4], the name used in the error.
  argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
  RunResult result = start_program(argv, cwd).wait_for(time_limit);
  if (result.status != 0) throw std::runtime_error(argv[4] + " failed: " + result.out + result.err);
  return result.out;
}

}  // namespace

std::optional<std::string> PostgresServer::unavailable() {
  if (::geteuid() != 0) return "the PostgreSQL tests run the server as the postgres user, which needs root";
  if (::getpwnam("postgres") == nullptr) return "no postgres system user";
  if (server_binaries().empty()) return "no PostgreSQL server installed (/usr/lib/postgresql/*/bin)";
  return std::nullopt;
}

PostgresServer::PostgresServer() : binaries_(server_binaries()), port_(free_port()) {
  const passwd* postgres = ::getpwnam("postgres");
  // initdb and the server run as postgres, so that user must own the directory to create the data
  // directory and the log there.
  if (postgres == nullptr || ::chown(directory_.path().c_str(), postgres->pw_uid, postgres->pw_gid) != 0) {
    throw std::runtime_error("cannot hand the server directory to postgres");
  }
  // trust admits socket connections without a password, while --auth-host makes TCP connections
  // use a SCRAM password. --no-sync skips fsync for speed.
  run_as_postgres({binaries_ + "/initdb", "-D", directory_.file("data"), "-U", "postgres", "-E", "UTF8",
                   "--locale=C", "-A", "trust", "--auth-host=scram-sha-256", "--no-sync"},
                  directory_.path());
  start();
}

PostgresServer::~PostgresServer() {
  try {
    // stop throws when pg_ctl fails, and a destructor must not let that escape.
    stop();
  } catch (...) {
    // The directory goes with the object either way.
  }
}

void PostgresServer::start() {
  if (running_) return;
  // -w waits up to 60 seconds (-t) until the server accepts connections. -k puts the Unix socket
  // in the temporary directory, which socket_uri and sql depend on.
  run_as_postgres({binaries_ + "/pg_ctl", "-D", directory_.file("data"), "-l", directory_.file("server.log"), "-w",
                   "-t", "60", "-o",
                   "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -k " + directory_.path(), "start"},
                  directory_.path());
  running_ = true;
}

void PostgresServer::stop() {
  if (!running_) return;
  // running_ is cleared before pg_ctl runs, so a failed stop is not tried again by the destructor.
  // Immediate mode skips a clean shutdown of a cluster that is thrown away anyway.
  running_ = false;
  run_as_postgres({binaries_ + "/pg_ctl", "-D", directory_.file("data"), "-m", "immediate", "-w", "stop"},
                  directory_.path());
}

std::string PostgresServer::tcp_uri(const std::string& user, const std::string& password,
                                    const std::string& database) const {
  const std::string credentials = password.empty() ? user : user + ":" + password;
  return "postgresql://" + credentials + "@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

std::string PostgresServer::socket_uri(const std::string& database) const {
  // With an empty host part and host set to a directory, libpq connects through the Unix socket in
  // that directory.
  return "postgresql:///" + database + "?host=" + directory_.path() + "&port=" + std::to_string(port_) +
         "&user=postgres";
}

std::string PostgresServer::sql(const std::string& statement, const std::string& database) const {
  // -X skips psqlrc, -A and -t print bare rows without headers, and ON_ERROR_STOP makes a failing
  // statement give a nonzero exit status.
  const std::vector<std::string> argv{binaries_ + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                                      "-h", directory_.path(), "-p", std::to_string(port_), "-U", "postgres",
                                      "-d", database, "-c", statement};
  RunResult result = start_program(argv, directory_.path()).wait_for(time_limit);
  if (result.status != 0) throw std::runtime_error("psql failed: " + result.err);
  return result.out;
}

}  // namespace zz_test
