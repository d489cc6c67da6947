/*
 * Runs a file-path feed through its whole life. The fixture builds a state, publishes snapshots
 * signed with a fixed key for 300 seconds, and opens feeds on s.json that share replica.json. The
 * single test walks through a first read, an unchanged file, an advance, a rollback that is
 * refused and reported once, and a restarted feed that reloads the saved position.
 */
#include "replica/snapshot_feed.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "store/audit_record.hpp"
#include "test_support/files.hpp"
#include "test_support/hex_bytes.hpp"
#include "labs/experiment_ops.hpp"
#include "snapshot/signed_snapshot.hpp"
#include "test_support/temp_dir.hpp"

using zz::store::CliState;
using zz::store::record_audit_event;

namespace {

namespace tc = zz::contracts;
using zz::crypto::SigningKey;
using zz::store::NothingNew;
using zz::store::PollRefusal;
using zz::store::ServedState;
using zz::store::CliState;
namespace ve = zz::labs;

// A fixed instant is used for both publishing and polling, so no snapshot reaches its 300-second
// expiry during the test.
const auto now = *tc::Timestamp::from_str("2030-01-01T00:00:00Z");

class SnapshotFeedTest : public ::testing::Test {
 protected:
  const SigningKey key = SigningKey::from_bytes(
      zz_test::hex_bytes<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  zz_test::TempDir dir;
  CliState state = CliState::fresh();

  // One more audit event in the state: its sequence goes up by one.
  void change() {
    // Only the audit event part of the result is recorded; the fixed ids keep every run identical.
    auto created = ve_create();
    ASSERT_TRUE(zz::store::record_audit_event(state, std::move(created)).has_value());
  }
  zz::audit::AuditEvent ve_create() {
    return ve::create_experiment(state.registry, *tc::TenantId::from_str("6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36"),
                                 *tc::WorkspaceId::from_str("1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9"), "x", "x",
                                 *tc::IdentityId::from_str("0a1b2c3d-4e5f-4a6b-9c8d-7e6f5a4b3c2d"),
                                 zz::labs::RiskLevel::Standard, now, std::nullopt)
        ->second;
  }
  void publish(const std::string& name) {
    // The 300-second lifetime is why a served state's valid_until is now plus 300.
    const auto published = zz::snapshot::publish_snapshot(state, key, now, 300);
    ASSERT_TRUE(published.has_value());
    zz_test::write_file(dir.file(name), published->text);
  }
  // Each call opens a new feed on the same s.json and replica.json, which is how a restart is
  // simulated.
  std::unique_ptr<zz::replica::SnapshotFeed> feed() {
    auto opened = zz::replica::SnapshotFeed::open({.source = dir.file("s.json"),
                                                  .keys = {key.verifying_key()},
                                                  .replica_state = dir.file("replica.json"),
                                                  .token = std::nullopt,
                                                  .ca_file = std::nullopt});
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
  }

};

TEST_F(SnapshotFeedTest, AFileIsReadAgainOnlyWhenItChanges) {
  change();
  publish("s.json");
  auto source = feed();
  auto first = source->poll(now);
  ASSERT_TRUE(std::holds_alternative<ServedState>(first));
  // One change before publishing gives chain sequence 1.
  EXPECT_EQ(std::get<ServedState>(first).chain_sequence, 1U);
  EXPECT_EQ(std::get<ServedState>(first).valid_until, now.saturating_add_seconds(300));
  // The file's identity is unchanged, so the feed reports nothing new without reading it.
  EXPECT_TRUE(std::holds_alternative<NothingNew>(source->poll(now)));

  // older.json keeps the sequence-1 snapshot before the second change advances s.json to sequence
  // 2.
  publish("older.json");
  change();
  publish("s.json");
  auto second = source->poll(now);
  ASSERT_TRUE(std::holds_alternative<ServedState>(second));
  EXPECT_EQ(std::get<ServedState>(second).chain_sequence, 2U);

  // The rename gives s.json a new inode, so the feed reads it and finds sequence 1 below the
  // accepted 2.
  std::filesystem::rename(dir.file("older.json"), dir.file("s.json"));
  auto rolled_back = source->poll(now);
  ASSERT_TRUE(std::holds_alternative<PollRefusal>(rolled_back));
  EXPECT_EQ(std::get<PollRefusal>(rolled_back).kind, "rollback");
  EXPECT_EQ(std::get<PollRefusal>(rolled_back).reason,
            "snapshot " + dir.file("s.json") +
                ": sequence 1 is lower than 2, the highest this replica has accepted: refusing a rollback");
  // Looked at once: the same file is not refused again until it changes.
  EXPECT_TRUE(std::holds_alternative<NothingNew>(source->poll(now)));

  // A new feed remembers the position through the replica state.
  auto restarted = feed();
  // The new feed loads position 2 from replica.json, so the sequence-1 file is refused on its
  // first poll; the saved file must also be private to its owner.
  EXPECT_TRUE(std::holds_alternative<PollRefusal>(restarted->poll(now)));
  EXPECT_EQ(zz_test::file_mode(dir.file("replica.json")), 0600U);
}

}  // namespace
