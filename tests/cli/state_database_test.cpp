// The state in a PostgreSQL database: the same runs as on a file, against a
// server of the test's own.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli_harness.hpp"
#include "crypto/blake3.hpp"
#include "test_support/postgres_server.hpp"
#include "serve_support.hpp"

namespace zz_e2e {
namespace {

using namespace zz_fixed::records;
using zz_test::PostgresServer;

constexpr const char* kNoState =
    "error: state database: no state in this database (table zozidaruva_state): create one with `state init` or "
    "`state import`\n";

class StateDatabase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (PostgresServer::unavailable()) return;
    server_ = new PostgresServer();
    server_->sql("CREATE ROLE operator LOGIN PASSWORD 'op-Secret-9'");
    server_->sql("CREATE ROLE outsider LOGIN PASSWORD 'out-Secret-7'");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (const auto why = PostgresServer::unavailable()) GTEST_SKIP() << *why;
    // A database of its own for every test.
    database_ = "state_" + std::to_string(++databases_);
    server_->sql("CREATE DATABASE " + database_ + " OWNER operator");
    uri_ = server_->tcp_uri("operator", "op-Secret-9", database_);
  }

  // The stored document, made from its pieces in SQL (as the manual shows).
  std::string document(const std::string& schema = "public") const {
    return server_->sql(document_sql(schema), database_);
  }

  static std::string document_sql(const std::string& schema) {
    return "SELECT string_agg(p.content, '' ORDER BY m.n) FROM " + schema +
           ".zozidaruva_state s CROSS JOIN LATERAL unnest(s.pieces) WITH ORDINALITY AS m(id, n) JOIN " + schema +
           ".zozidaruva_state_piece p ON p.id = m.id";
  }

  // The ids of the rows of the piece table, in hex.
  std::set<std::string> piece_ids() const {
    std::set<std::string> ids;
    std::istringstream lines(server_->sql("SELECT encode(id, 'hex') FROM zozidaruva_state_piece", database_));
    for (std::string line; std::getline(lines, line);) ids.insert(line);
    return ids;
  }

  // Makes `text` the stored document as one piece, written in SQL without a
  // notification.
  void store_as_one_piece(const std::string& text) const {
    const std::string id = zz::crypto::blake3_hash(text).to_hex();
    server_->sql("DELETE FROM zozidaruva_state_piece; INSERT INTO zozidaruva_state_piece VALUES ('\\x" + id +
                     "', $zz$" + text + "$zz$); UPDATE zozidaruva_state SET pieces = ARRAY['\\x" + id +
                     "'::bytea], digest = '\\x" + id + "', revision = revision + 1",
                 database_);
  }

  RunResult on_database(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--state", uri_});
    return run_at(kNow, args, dir_.path());
  }

  std::vector<std::string> create_experiment(const std::string& name) const {
    return {"experiment", "create", "--tenant",      kTenant, "--workspace", kWorkspace,
            "--name",     name,     "--description", "d",     "--owner",     kOwner};
  }

  static PostgresServer* server_;
  static int databases_;
  TempDir dir_;
  std::string database_;
  std::string uri_;
};

PostgresServer* StateDatabase::server_ = nullptr;
int StateDatabase::databases_ = 0;

TEST_F(StateDatabase, InitCreatesTheStateOnceAndOtherCommandsNeverCreateOne) {
  const RunResult before = on_database({"experiment", "list"});
  EXPECT_EQ(before.status, 1);
  EXPECT_EQ(before.out, "");
  EXPECT_EQ(before.err, kNoState);

  const RunResult init = on_database({"state", "init"});
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(init.err, "");
  EXPECT_TRUE(init.out.starts_with("created an empty state (audit key fingerprint ")) << init.out;
  const std::string created = document();

  const RunResult again = on_database({"state", "init"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "error: a state is already stored there: `state init` never replaces one (`state import --replace` "
            "does)\n");
  EXPECT_EQ(document(), created);

  // A command that changes nothing does not write the row.
  const std::string revision = server_->sql("SELECT revision FROM zozidaruva_state", database_);
  EXPECT_EQ(on_database({"experiment", "list"}).status, 0);
  EXPECT_EQ(server_->sql("SELECT revision FROM zozidaruva_state", database_), revision);
  EXPECT_EQ(on_database(create_experiment("one")).status, 0);
  EXPECT_NE(server_->sql("SELECT revision FROM zozidaruva_state", database_), revision);
}

TEST_F(StateDatabase, FirstRunsRacingToInitCreateOneState) {
  constexpr int kRacers = 4;
  std::vector<Running> racers;
  for (int i = 0; i < kRacers; ++i) racers.push_back(start({"--state", uri_, "state", "init"}, dir_.path()));
  int created = 0;
  for (Running& racer : racers) {
    const RunResult r = racer.wait_for(std::chrono::seconds(60));
    if (r.status == 0) {
      ++created;
    } else {
      EXPECT_EQ(r.err,
                "error: a state is already stored there: `state init` never replaces one (`state import --replace` "
                "does)\n");
    }
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(server_->sql("SELECT count(*) FROM zozidaruva_state", database_), "1\n");
}

TEST_F(StateDatabase, SchemasChosenWithTheSearchPathHoldStatesOfTheirOwn) {
  server_->sql("CREATE SCHEMA team_a AUTHORIZATION operator; CREATE SCHEMA team_b AUTHORIZATION operator", database_);
  const auto in_schema = [this](const std::string& schema) {
    return uri_ + "?options=-csearch_path%3D" + schema;
  };
  for (const char* schema : {"team_a", "team_b"}) {
    ASSERT_EQ(run({"--state", in_schema(schema), "state", "init"}, dir_.path()).status, 0);
  }
  std::vector<std::string> args = create_experiment("only-in-a");
  args.insert(args.begin(), {"--state", in_schema("team_a")});
  ASSERT_EQ(run_at(kNow, args, dir_.path()).status, 0);
  for (const auto& [schema, sequence] : {std::pair{"team_a", "1\n"}, std::pair{"team_b", "0\n"}}) {
    SCOPED_TRACE(schema);
    EXPECT_EQ(server_->sql("SELECT (" + document_sql(schema) + ")::json->>'chain_sequence'", database_), sequence);
  }
  EXPECT_EQ(run({"--state", uri_, "experiment", "list"}, dir_.path()).err, kNoState);
}

TEST_F(StateDatabase, ExportAndImportRoundTripByteForByte) {
  // A state file with some history, moved into the database and back out.
  const std::string file = dir_.file("team.json");
  for (const char* name : {"a", "b", "c"}) {
    std::vector<std::string> args = create_experiment(name);
    args.insert(args.begin(), {"--state", file});
    ASSERT_EQ(run_at(kNow, args, dir_.path()).status, 0);
  }
  const std::string original = read_file(file);

  const RunResult imported = on_database({"state", "import", "--in", file});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "imported the state of " + file + " (3 audit event(s))\n");
  EXPECT_EQ(document(), original + "\n");  // psql ends its output with a line break

  const RunResult exported = on_database({"state", "export", "--out", dir_.file("out.json")});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "state written to " + dir_.file("out.json") + " (0600)\n");
  EXPECT_EQ(read_file(dir_.file("out.json")), original);
  EXPECT_EQ(file_mode(dir_.file("out.json")), 0600);

  const RunResult refused = on_database({"state", "import", "--in", file});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "error: a state is already stored there: give --replace to overwrite it\n");
  EXPECT_EQ(on_database({"state", "import", "--in", file, "--replace"}).status, 0);
  EXPECT_EQ(document(), original + "\n");

  // An import is checked as a load is, the audit chain included.
  std::string broken = original;
  const std::string signed_action = "\"labs.experiment.created\"";
  const std::size_t action_at = broken.find(signed_action);
  ASSERT_NE(action_at, std::string::npos);
  broken.replace(action_at, signed_action.size(), "\"labs.experiment.paused\"");
  write_file(dir_.file("broken.json"), broken);
  const RunResult tampered = on_database({"state", "import", "--in", dir_.file("broken.json"), "--replace"});
  EXPECT_EQ(tampered.status, 1);
  EXPECT_EQ(tampered.err, "error: --in " + dir_.file("broken.json") +
                              ": state file is corrupt or from an incompatible version: audit event 1: signature "
                              "does not verify\n");
  EXPECT_EQ(document(), original + "\n");
}

TEST_F(StateDatabase, RefusalsNameTheCauseAndNeverThePassword) {
  ASSERT_EQ(on_database({"state", "init"}).status, 0);
  const std::string stored = document();
  const std::string port = std::to_string(server_->port());

  // A corrupt document is refused with the text a corrupt file gets.
  write_file(dir_.file("corrupt.json"), "{}");
  const std::string corrupt_file_error =
      run_at(kNow, {"--state", dir_.file("corrupt.json"), "experiment", "list"}, dir_.path()).err;

  struct Case {
    std::string name;
    std::string uri;
    std::string secret;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"wrong password", server_->tcp_uri("operator", "not-the-Secret-1", database_), "not-the-Secret-1",
       "error: state database: connection to server at \"127.0.0.1\", port " + port +
           " failed: FATAL:  password authentication failed for user \"operator\"\n"},
      {"password as a parameter",
       "postgresql://operator@127.0.0.1:" + port + "/" + database_ + "?password=not-the-Secret-2",
       "not-the-Secret-2",
       "error: state database: connection to server at \"127.0.0.1\", port " + port +
           " failed: FATAL:  password authentication failed for user \"operator\"\n"},
      {"missing table rights", server_->tcp_uri("outsider", "out-Secret-7", database_), "out-Secret-7",
       "error: state database: permission denied for table zozidaruva_state\n"},
      {"server down", "postgresql://operator:op-Secret-9@127.0.0.1:1/" + database_, "op-Secret-9",
       "error: state database: connection to server at \"127.0.0.1\", port 1 failed: Connection refused Is the "
       "server running on that host and accepting TCP/IP connections?\n"},
      {"malformed address", "postgresql://operator:op%zzSecret@127.0.0.1:" + port + "/" + database_, "op%zzSecret",
       "error: state database: invalid percent-encoded token\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"experiment", "list"}, create_experiment("x")}) {
      std::vector<std::string> args = command;
      args.insert(args.begin(), {"--state", c.uri});
      const RunResult r = run_at(kNow, args, dir_.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.err.find(c.secret), std::string::npos);
    }
  }
  EXPECT_EQ(document(), stored);

  store_as_one_piece("{}");
  const RunResult corrupt = on_database({"experiment", "list"});
  EXPECT_EQ(corrupt.status, 1);
  EXPECT_EQ(corrupt.err, corrupt_file_error);
  EXPECT_EQ(corrupt.err,
            "error: state file is corrupt or from an incompatible version: missing field `signing_key_seed`\n");
}

TEST_F(StateDatabase, PiecesThatDoNotMakeUpTheListedTextAreRefused) {
  ASSERT_EQ(on_database({"state", "init"}).status, 0);
  const std::string file = dir_.file("init.json");
  ASSERT_EQ(on_database({"state", "export", "--out", file}).status, 0);
  const std::string stored = document();
  // The first listed piece, as a bytea literal.
  const std::string first = "(SELECT pieces[1] FROM zozidaruva_state)";
  struct Case {
    std::string name;
    std::string sql;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a piece changed in place",
       "UPDATE zozidaruva_state_piece SET content = content || ' ' WHERE id = " + first,
       "error: state database: the pieces zozidaruva_state lists do not make up the text of its digest\n"},
      {"a listed piece gone", "DELETE FROM zozidaruva_state_piece WHERE id = " + first,
       "error: state database: zozidaruva_state lists a piece that zozidaruva_state_piece does not hold\n"},
      {"a digest of the wrong size", "UPDATE zozidaruva_state SET digest = '\\x00'",
       "error: state database: the row of zozidaruva_state is malformed\n"},
      {"a list with a null", "UPDATE zozidaruva_state SET pieces = pieces || NULL::bytea",
       "error: state database: the row of zozidaruva_state is malformed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->sql(c.sql, database_);
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"experiment", "list"}, create_experiment("x")}) {
      const RunResult r = on_database(command);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
    // Importing over it puts a whole state back.
    const RunResult replaced = on_database({"state", "import", "--in", file, "--replace"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(document(), stored);
    EXPECT_EQ(on_database({"experiment", "list"}).status, 0);
  }
}

TEST_F(StateDatabase, AChangeWritesOnlyThePiecesAroundIt) {
  // A state of some dozens of pieces, made on a file and imported.
  const std::string file = dir_.file("team.json");
  for (int i = 0; i < 150; ++i) {
    std::vector<std::string> args = create_experiment("e" + std::to_string(i));
    args.insert(args.begin(), {"--state", file});
    ASSERT_EQ(run_at(kNow, args, dir_.path()).status, 0);
  }
  ASSERT_EQ(on_database({"state", "import", "--in", file}).status, 0);
  const std::set<std::string> before = piece_ids();
  ASSERT_GT(before.size(), 40U);

  ASSERT_EQ(on_database(create_experiment("one-more")).status, 0);
  const std::set<std::string> after = piece_ids();
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::ranges::set_difference(after, before, std::back_inserter(added));
  std::ranges::set_difference(before, after, std::back_inserter(removed));
  // Around the chain's head, the new experiment and the end of the audit log:
  // a few pieces at each place (where the cuts fall depends on the random ids).
  EXPECT_GE(added.size(), 1U);
  EXPECT_LE(added.size(), 9U);
  EXPECT_LE(removed.size(), 9U);
  // The document is still exactly what a file would hold.
  const std::string out = dir_.file("out.json");
  ASSERT_EQ(on_database({"state", "export", "--out", out}).status, 0);
  EXPECT_EQ(document(), read_file(out) + "\n");
}

TEST_F(StateDatabase, ConcurrentRunsKeepEveryChangeInOneUnbrokenChain) {
  ASSERT_EQ(on_database({"state", "init"}).status, 0);
  constexpr int kProcesses = 6;
  constexpr int kEach = 3;
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int p = 0; p < kProcesses; ++p) {
    workers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        if (on_database(create_experiment("e" + std::to_string(p) + "-" + std::to_string(i))).status != 0) ++failures;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);

  const RunResult listed = on_database({"experiment", "list"});
  ASSERT_EQ(listed.status, 0);
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), kProcesses * kEach);
  const RunResult verified = on_database({"audit", "verify"});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_TRUE(verified.out.starts_with("audit log verified: 18 event(s), head blake3:")) << verified.out;
}

TEST_F(StateDatabase, AKilledRunLeavesThePreviousOrTheNextCompleteState) {
  ASSERT_EQ(on_database({"state", "init"}).status, 0);
  int events = 0;
  for (int delay_ms : {0, 5, 10, 20, 30, 45, 60, 90, 150}) {
    SCOPED_TRACE(delay_ms);
    std::vector<std::string> args = create_experiment("k" + std::to_string(delay_ms));
    args.insert(args.begin(), {"--now", kNow, "--state", uri_});
    Running victim = start(args, dir_.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(victim.pid(), SIGKILL);
    victim.wait_for(std::chrono::seconds(30));

    const RunResult verified = on_database({"audit", "verify"});
    ASSERT_EQ(verified.status, 0) << verified.err;
    const int now_events = std::stoi(verified.out.substr(std::string("audit log verified: ").size()));
    EXPECT_TRUE(now_events == events || now_events == events + 1) << now_events;
    events = now_events;
  }
  // The lock of a killed run is gone with its connection.
  EXPECT_EQ(on_database(create_experiment("after")).status, 0);
}

TEST_F(StateDatabase, ARunThatWaitsASecondForTheLockSaysSo) {
  ASSERT_EQ(on_database({"state", "init"}).status, 0);
  // Another holder of the runs' lock, for two seconds.
  Running holder = zz_test::start_program(
      {server_->program("psql"), "-X", "-q", "-h", server_->socket_directory(), "-p",
       std::to_string(server_->port()), "-U", "postgres", "-d", database_, "-c",
       "BEGIN; SELECT pg_advisory_xact_lock(2054845300, hashtext('public')); SELECT pg_sleep(2); COMMIT;"},
      dir_.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const RunResult waited = on_database(create_experiment("late"));
  holder.wait_for(std::chrono::seconds(30));
  EXPECT_EQ(waited.status, 0);
  EXPECT_EQ(waited.err, "waiting for another run to release the state lock\xE2\x80\xA6\n");
}

TEST_F(StateDatabase, ServeReloadsWhenARunCommits) {
  ASSERT_EQ(on_database({"state", "init"}).status, 0);
  ASSERT_EQ(on_database(create_experiment("first")).status, 0);
  ServeRun server({"--state", uri_, "serve"}, dir_.path());
  ASSERT_TRUE(server.started()) << server.err_so_far();
  const auto sequence_is = [&server](int n) {
    return http("GET", server.url("/healthz")).body.find("\"chain_sequence\":" + std::to_string(n) + ",") !=
           std::string::npos;
  };
  EXPECT_TRUE(sequence_is(1));
  ASSERT_EQ(on_database(create_experiment("second")).status, 0);
  // The notification arrives well before the five-second look at the row.
  EXPECT_TRUE(eventually([&] { return sequence_is(2); }, std::chrono::seconds(3)));
  const RunResult stopped = server.stop();
  EXPECT_EQ(stopped.err, "");
  EXPECT_EQ(stopped.err.find("op-Secret-9"), std::string::npos);
}

TEST_F(StateDatabase, ServeLooksAtTheRowWhenNoNotificationCame) {
  ASSERT_EQ(on_database({"state", "init"}).status, 0);
  ServeRun server({"--state", uri_, "serve"}, dir_.path());
  ASSERT_TRUE(server.started()) << server.err_so_far();
  // A change written without a notification (as by a run whose notice was
  // lost with a connection): the state of a file one event further on.
  const std::string file = dir_.file("next.json");
  ASSERT_EQ(on_database({"state", "export", "--out", file}).status, 0);
  std::vector<std::string> args = create_experiment("quiet");
  args.insert(args.begin(), {"--state", file});
  ASSERT_EQ(run_at(kNow, args, dir_.path()).status, 0);
  store_as_one_piece(read_file(file));
  const auto sequence_is = [&server](int n) {
    return http("GET", server.url("/healthz")).body.find("\"chain_sequence\":" + std::to_string(n) + ",") !=
           std::string::npos;
  };
  EXPECT_TRUE(eventually([&] { return sequence_is(1); }, std::chrono::seconds(12)));
  EXPECT_EQ(server.stop().err, "");
}

TEST_F(StateDatabase, ServeReconnectsAfterTheServerRestarts) {
  ASSERT_EQ(on_database({"state", "init"}).status, 0);
  ServeRun server({"--state", uri_, "serve"}, dir_.path());
  ASSERT_TRUE(server.started()) << server.err_so_far();
  server_->stop();
  server_->start();
  ASSERT_EQ(on_database(create_experiment("after-restart")).status, 0);
  EXPECT_TRUE(eventually(
      [&server] {
        return http("GET", server.url("/healthz")).body.find("\"chain_sequence\":1,") != std::string::npos;
      },
      std::chrono::seconds(15)));
  EXPECT_EQ(server.stop().err, "");
}

// The state commands work on a state file too.
TEST(StateCommandsOnAFile, InitImportAndExport) {
  TempDir dir;
  const RunResult init = run({"--state", dir.file("a.json"), "state", "init"}, dir.path());
  EXPECT_EQ(init.status, 0);
  const std::string created = read_file(dir.file("a.json"));
  EXPECT_EQ(file_mode(dir.file("a.json")), 0600);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--state", dir.file("a.json"), "state", "init"},
       1,
       "error: a state is already stored there: `state init` never replaces one (`state import --replace` does)\n"},
      {{"--state", dir.file("missing.json"), "state", "export", "--out", dir.file("x.json")},
       1,
       "error: reading/writing state file: No such file or directory\n"},
      {{"--state", dir.file("a.json"), "state", "export", "--out", dir.file("a.json")},
       1,
       "error: --out " + dir.file("a.json") + " names the state file\n"},
      {{"--state", dir.file("b.json"), "state", "import", "--in", dir.file("missing.json")},
       1,
       "error: --in " + dir.file("missing.json") + ": reading/writing state file: No such file or directory\n"},
      {{"--state", dir.file("b.json"), "state", "import", "--in", dir.file("a.json")}, 0, ""},
      {{"--state", dir.file("b.json"), "state", "export", "--out", dir.file("c.json")}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[3] + " " + c.args[1]);
    const RunResult r = run(c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(read_file(dir.file("a.json")), created);
  EXPECT_EQ(read_file(dir.file("b.json")), created);
  EXPECT_EQ(read_file(dir.file("c.json")), created);
  EXPECT_FALSE(file_exists(dir.file("missing.json")));
  EXPECT_FALSE(file_exists(dir.file("x.json")));
}

}  // namespace
}  // namespace zz_e2e
