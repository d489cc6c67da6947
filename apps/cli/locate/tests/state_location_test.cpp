#include "locate/state_location.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/path_resolve.hpp"
#include "test_support/temp_dir.hpp"

namespace zz::locate {
namespace {

TEST(StateLocation, ADatabaseIsNamedByItsScheme) {
  struct Case {
    std::string location;
    bool database;
  };
  const Case cases[] = {
      {"postgresql://ops@db/vellari", true},
      {"postgres://ops@db/vellari", true},
      {"postgresql:///vellari?host=/run/postgresql", true},
      {"vellari.state.json", false},
      {"./postgresql://x", false},
      {"POSTGRESQL://ops@db/vellari", false},
      {"mysql://ops@db/vellari", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(names_state_database(c.location), c.database);
  }
}

// Nothing is opened or connected to before the store is held or the source
// starts: the choice alone shows where it points.
TEST(StateLocation, AStoreIsAFileOrADatabase) {
  const zz_test::TempDir dir;
  const auto file = open_state_store(dir.file("state.json"));
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_EQ((*file)->location(), support::resolve_links(dir.file("state.json")));

  const auto database = open_state_store("postgresql://ops:PASSWORD@127.0.0.1:9/vellari");
  ASSERT_TRUE(database.has_value()) << database.error().text();
  EXPECT_EQ((*database)->location(), "postgresql://ops:***@127.0.0.1:9/vellari");
}

TEST(StateLocation, ASourceIsAWatchedFileAListenedDatabaseOrSnapshots) {
  const zz_test::TempDir dir;
  const std::string state = support::resolve_links(dir.file("state.json"));

  const auto file = open_state_source(dir.file("state.json"), std::nullopt);
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_EQ((*file)->kind(), store::SourceKind::State);
  EXPECT_EQ((*file)->location(), state);
  EXPECT_EQ((*file)->state_file(), state);
  EXPECT_EQ((*file)->interval(), std::nullopt);

  const auto database = open_state_source("postgres://ops:PASSWORD@127.0.0.1:9/vellari", std::nullopt);
  ASSERT_TRUE(database.has_value()) << database.error().text();
  EXPECT_EQ((*database)->kind(), store::SourceKind::State);
  EXPECT_EQ((*database)->location(), "postgres://ops:***@127.0.0.1:9/vellari");
  EXPECT_EQ((*database)->state_file(), std::nullopt);
  EXPECT_EQ((*database)->descriptor(), -1);
  EXPECT_EQ((*database)->interval(), std::chrono::seconds(1));

  // Snapshots win over the state's location.
  replica::SnapshotFeedSettings settings{.source = "http://user:PASSWORD@127.0.0.1:9/s.json",
                                         .keys = {},
                                         .replica_state = std::nullopt,
                                         .token = std::nullopt,
                                         .ca_file = std::nullopt,
                                         .poll_interval = std::chrono::seconds(30)};
  const auto snapshots = open_state_source(dir.file("state.json"), std::move(settings));
  ASSERT_TRUE(snapshots.has_value()) << snapshots.error().text();
  EXPECT_EQ((*snapshots)->kind(), store::SourceKind::Snapshots);
  EXPECT_EQ((*snapshots)->location(), "http://user:***@127.0.0.1:9/s.json");
  EXPECT_EQ((*snapshots)->state_file(), std::nullopt);
  EXPECT_EQ((*snapshots)->descriptor(), -1);
  EXPECT_EQ((*snapshots)->interval(), std::chrono::seconds(30));
}

TEST(StateLocation, SnapshotsWithAnUnreadableReplicaStateAreRefused) {
  const zz_test::TempDir dir;
  std::filesystem::create_directory(dir.file("replica"));
  replica::SnapshotFeedSettings settings{.source = dir.file("s.json"),
                                         .keys = {},
                                         .replica_state = dir.file("replica"),
                                         .token = std::nullopt,
                                         .ca_file = std::nullopt};
  const auto refused = open_state_source("state.json", std::move(settings));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "--replica-state " + dir.file("replica") + ": Is a directory");
}

}  // namespace
}  // namespace zz::locate
