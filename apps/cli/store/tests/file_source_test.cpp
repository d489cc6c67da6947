// The state file as a source: the first state, replacements seen through the
// directory watch, and refusals that keep the previous state.

#include "store/file_source.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "labs/experiment_ops.hpp"
#include "store/audit_record.hpp"
#include "store/chain_check.hpp"
#include "store/state_file.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace zz::store {
namespace {

namespace tc = zz::contracts;

// A fixed time; the file source ignores the timestamp given to start and poll.
const auto now = *tc::Timestamp::from_str("2030-01-01T00:00:00Z");

// One more audit event in `state`.
void change(CliState& state) {
  // Creating an experiment yields one event, which record_audit_event signs onto the chain. Each
  // call therefore raises chain_sequence by one: 1, 2 and 3 across the first test.
  auto created = zz::labs::create_experiment(
      state.registry, *tc::TenantId::from_str("6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36"),
      *tc::WorkspaceId::from_str("1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9"), "x", "x",
      *tc::IdentityId::from_str("0a1b2c3d-4e5f-4a6b-9c8d-7e6f5a4b3c2d"), zz::labs::RiskLevel::Standard, now,
      std::nullopt);
  ASSERT_TRUE(created.has_value());
  ASSERT_TRUE(record_audit_event(state, std::move(created->second)).has_value());
}

// Waits (bounded) until the source's descriptor says a newer state may be there.
bool notified(const StateSource& source) {
  pollfd watched{source.descriptor(), POLLIN, 0};
  // Waits at most two seconds; a timeout returns 0, so the caller's assertion fails instead of the
  // test hanging.
  return ::poll(&watched, 1, 2000) == 1;
}

class FileSourceTest : public ::testing::Test {
 protected:
  zz_test::TempDir dir;
  std::string path = dir.file("state.json");
  CliState state = CliState::fresh();

  // Replaces the state file by a rename, as a run does.
  void save() { ASSERT_TRUE(save_state(state, path).has_value()); }
  // Replaces it with `text`, by a rename too.
  void replace_with(const std::string& text) {
    // Writing beside the file and then renaming it gives one IN_MOVED_TO naming state.json, one of
    // the events the source watches for.
    zz_test::write_file(dir.file("next"), text);
    std::filesystem::rename(dir.file("next"), path);
  }
};

TEST_F(FileSourceTest, ServesReplacementsAndKeepsThePreviousStateOnARefusal) {
  change(state);
  save();
  const auto source = file_state_source(path);
  EXPECT_EQ(source->state_file(), path);
  auto first = source->start(now);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->chain_sequence, 1U);
  EXPECT_EQ(first->valid_until, std::nullopt);
  EXPECT_EQ(first->registry.experiments.size(), 1U);
  // Nothing was written since start, so the drained watch holds no event for the file.
  EXPECT_TRUE(std::holds_alternative<NothingNew>(source->poll(now)));

  change(state);
  save();
  ASSERT_TRUE(notified(*source));
  auto second = source->poll(now);
  ASSERT_TRUE(std::holds_alternative<ServedState>(second));
  EXPECT_EQ(std::get<ServedState>(second).chain_sequence, 2U);

  // Another file in the directory is no news.
  zz_test::write_file(dir.file("other.json"), "{}");
  // The write still wakes the descriptor because the whole directory is watched, but no event
  // names state.json.
  ASSERT_TRUE(notified(*source));
  EXPECT_TRUE(std::holds_alternative<NothingNew>(source->poll(now)));

  struct Case {
    std::string label;
    std::string text;
    std::string reason;
  };
  // This copy claims sequence 5 while its log ends at event 2: it parses as a state but fails the
  // chain check.
  CliState miscounted = state;
  miscounted.chain_sequence = 5;
  // The first case fails while reading and the second while checking the chain; both reach the
  // reader as refusals with the full text.
  const Case cases[] = {
      {"not a state", "{}", "state file is corrupt or from an incompatible version: missing field `signing_key_seed`"},
      {"broken chain", render_state(miscounted),
       "state file is corrupt or from an incompatible version: chain_sequence is 5, but the log ends at audit "
       "event 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    replace_with(c.text);
    ASSERT_TRUE(notified(*source));
    auto refused = source->poll(now);
    ASSERT_TRUE(std::holds_alternative<PollRefusal>(refused));
    EXPECT_EQ(std::get<PollRefusal>(refused).reason, c.reason);
  }

  // The next good state is served again.
  change(state);
  // The checker still holds the position of the second state, since refusals never replace it, and
  // this state extends the same chain.
  save();
  ASSERT_TRUE(notified(*source));
  auto third = source->poll(now);
  ASSERT_TRUE(std::holds_alternative<ServedState>(third));
  // 3, because the refused texts came from a copy or were written by hand and never changed
  // `state`.
  EXPECT_EQ(std::get<ServedState>(third).chain_sequence, 3U);
}

TEST_F(FileSourceTest, StartsOnlyFromAStateThatIsThere) {
  struct Case {
    std::string label;
    std::string path;
    std::string error;
  };
  // Each case fails in the first load, before any watch exists; each message is the store's I/O
  // error text with the system's reason.
  const Case cases[] = {
      {"missing", dir.file("missing.json"), "reading/writing state file: No such file or directory"},
      {"missing directory", dir.file("nowhere/state.json"), "reading/writing state file: No such file or directory"},
      {"a directory", dir.path(), "reading/writing state file: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto source = file_state_source(c.path);
    const auto started = source->start(now);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), c.error);
  }
}

TEST(ChainCheck, AStateVerifiesUnderItsOwnKeyAndNoOther) {
  CliState state = CliState::fresh();
  change(state);
  change(state);
  // With no earlier check, both events are verified, and the newest position is sequence 2 at the
  // stored head.
  const auto checked = check_own_chain(state);
  ASSERT_TRUE(checked.has_value()) << checked.error().text();
  EXPECT_EQ(checked->key, state.verifying_key());
  ASSERT_TRUE(checked->newest.has_value());
  EXPECT_EQ(checked->newest->sequence, 2U);
  EXPECT_EQ(checked->newest->head, *state.chain_head);

  // Another seed: every signature fails, the first is reported.
  CliState swapped = state;
  // Only the seed differs: log and head stay the same, but the derived key does not, so the
  // earlier position is not passed on.
  swapped.signing_key_seed = CliState::fresh().signing_key_seed;
  const auto refused = check_own_chain(swapped, *checked);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(),
            "state file is corrupt or from an incompatible version: audit event 1: signature does not verify");
}

}  // namespace
}  // namespace zz::store
