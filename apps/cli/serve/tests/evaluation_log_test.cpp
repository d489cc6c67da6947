// The evaluation log's writer: what a failed write loses is counted.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/evaluation_log.hpp"
#include "contracts/json.hpp"
#include "labs/evaluation.hpp"

namespace zz::serve {
namespace {

namespace json = zz::contracts::json;

// Returns a value, so it uses EXPECT rather than ASSERT; the evaluation comes through the codec,
// as the log would read it.
zz::labs::FlagEvaluation an_evaluation() {
  const auto document = json::parse(
      R"({"flag_id":"eadf2766-0a74-4493-ad94-1bc497650171","tenant_id":"6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36",)"
      R"("workspace_id":"1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9","subject":"5e6f7a8b-9c0d-4e1f-a2b3-c4d5e6f7a8b9",)"
      R"("context_hash":"blake3:f1ebe36f1cf35a2b247b80eb4cfb800a017915bb2ac6d47d947351cab44ee2d7",)"
      R"("result":{"bool":true},"reason":{"rule_matched":{"rule":"staff"}},"evaluated_at":"2026-12-14T11:47:36Z"})");
  EXPECT_TRUE(document.has_value());
  auto evaluation = json::Codec<zz::labs::FlagEvaluation>::read(*document);
  EXPECT_TRUE(evaluation.has_value());
  return *evaluation;
}

TEST(EvaluationLog, LinesAFailedWriteLosesAreCountedAsDropped) {
  int dropped = 0;
  std::vector<std::string> warnings;
  {
    // /dev/full opens normally, but every write to it fails with "No space left on device".
    auto log = EvaluationLog::open(
        "/dev/full", [&dropped] { ++dropped; },
        [&warnings](std::string_view line) { warnings.emplace_back(line); });
    ASSERT_TRUE(log.has_value()) << log.error().message;
    const auto evaluation = an_evaluation();
    for (int i = 0; i < 3; ++i) (*log)->append(evaluation);
  }  // the destructor lets the writer finish
  // Each of the three appends is counted once, even though writing fails.
  EXPECT_EQ(dropped, 3);
  ASSERT_FALSE(warnings.empty());
  // The warning names the path and the system's error text.
  EXPECT_EQ(warnings.front(), "evaluation log /dev/full: No space left on device");
}

}  // namespace
}  // namespace zz::serve
