#include "snapshot/replica_position.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using zz::snapshot::ReplicaPosition;
using zz::snapshot::Succession;
using zz::snapshot::save_replica_position;

namespace {

namespace tc = zz::contracts;
using zz::snapshot::ReplicaPosition;
using zz::snapshot::Succession;

const auto head_a = *tc::ContentHash::from_str("blake3:" + std::string(64, 'a'));
const auto head_b = *tc::ContentHash::from_str("blake3:" + std::string(64, 'b'));
const auto t0 = *tc::Timestamp::from_str("2030-01-01T00:00:00Z");
const auto t1 = t0.saturating_add_seconds(60);

TEST(ReplicaPositionTest, SuccessionOfSnapshots) {
  struct Case {
    std::string name;
    std::optional<ReplicaPosition> accepted;
    std::optional<tc::Timestamp> serving_until;
    ReplicaPosition candidate;
    tc::Timestamp candidate_until;
    std::optional<Succession> outcome;
    std::string refusal;
  };
  const std::vector<Case> cases{
      {"first", std::nullopt, std::nullopt, {5, head_a}, t0, Succession::Advance, ""},
      {"higher", ReplicaPosition{5, head_a}, t1, {6, head_b}, t0, Succession::Advance, ""},
      {"republished later", ReplicaPosition{5, head_a}, t0, {5, head_a}, t1, Succession::Refresh, ""},
      {"replayed older copy", ReplicaPosition{5, head_a}, t1, {5, head_a}, t0, Succession::Unchanged, ""},
      {"remembered after a restart", ReplicaPosition{5, head_a}, std::nullopt, {5, head_a}, t0, Succession::Refresh, ""},
      {"lower", ReplicaPosition{5, head_a}, t0, {4, head_b}, t1, std::nullopt,
       "sequence 4 is lower than 5, the highest this replica has accepted: refusing a rollback"},
      {"same sequence, another head", ReplicaPosition{5, head_a}, t0, {5, head_b}, t1, std::nullopt,
       "sequence 5 has head blake3:" + std::string(64, 'b') + ", but this replica accepted head blake3:" +
           std::string(64, 'a') + " at that sequence"},
      {"empty chain after one", ReplicaPosition{0, std::nullopt}, t0, {0, head_a}, t1, std::nullopt,
       "sequence 0 has head blake3:" + std::string(64, 'a') + ", but this replica accepted head none at that sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decided = zz::snapshot::succession(c.accepted, c.serving_until, c.candidate, c.candidate_until);
    if (c.outcome) {
      ASSERT_TRUE(decided.has_value()) << decided.error().text();
      EXPECT_EQ(*decided, *c.outcome);
    } else {
      ASSERT_FALSE(decided.has_value());
      EXPECT_EQ(decided.error().text(), c.refusal);
    }
  }
}

TEST(ReplicaPositionTest, ThePositionFileRoundTripsWithOwnerOnlyMode) {
  const zz_test::TempDir dir;
  const std::string path = dir.file("replica.json");
  const auto missing = zz::snapshot::load_replica_position(path);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(zz::snapshot::save_replica_position(path, ReplicaPosition{7, head_a}).has_value());
  EXPECT_EQ(zz_test::file_mode(path), 0600U);
  EXPECT_EQ(zz_test::read_file(path),
            "{\n  \"chain_sequence\": 7,\n  \"chain_head\": \"blake3:" + std::string(64, 'a') + "\"\n}");
  const auto loaded = zz::snapshot::load_replica_position(path);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, (ReplicaPosition{7, head_a}));

  zz_test::write_file(path, "{}");
  const auto corrupt = zz::snapshot::load_replica_position(path);
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(corrupt.error(), path + ": missing field `chain_sequence`");
}

}  // namespace
