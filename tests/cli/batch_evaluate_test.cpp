// flag evaluate --contexts end to end: one run equal to the same single runs
// (output and the state's evaluation log), a bad line that stops nothing,
// standard input, the log bound, and input read before the state is locked.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "consent_test_support.hpp"

namespace zz_e2e {
namespace {

const std::string kSubjectB = "0f0e0d0c-0b0a-4908-8706-050403020100";

class Batch : public ConsentFixture {
 protected:
  void SetUp() override {
    const std::string standard = experiment("standard", "");
    on_ = flag(standard, "checkout", {"--default", "bool:false"});
    ASSERT_EQ(zz({"flag", "add-rule", "--flag", on_, "--name", "beta", "--criteria", "allow:" + kSubject,
                  "--outcome", "bool:true", "--actor", kAdmin})
                  .status,
              0);
    ASSERT_EQ(zz({"flag", "add-rule", "--flag", on_, "--name", "staging", "--criteria", "environment:staging",
                  "--outcome", "bool:true", "--actor", kAdmin})
                  .status,
              0);
    ASSERT_EQ(zz({"flag", "enable", "--flag", on_, "--actor", kAdmin}).status, 0);
    draft_ = flag(standard, "dormant", {"--default", "bool:false"});
  }

  std::string line(const std::string& flag_id, const std::string& subject, const std::string& more = "") {
    return R"({"flag":")" + flag_id + R"(","tenant_id":")" + kTenant + R"(","workspace_id":")" + kWorkspace +
           R"(","subject":")" + subject + "\"" + more + "}\n";
  }

  std::string on_;
  std::string draft_;
};

TEST_F(Batch, EqualsTheSameSingleRunsAndGoesPastABadLine) {
  const std::string input = line(on_, kSubject) + line(on_, kSubjectB) + "{\"flag\":\"nope\"}\n" +
                            line(draft_, kSubjectB, R"(,"environment":"staging")") + "\n" +
                            line(on_, kSubjectB, R"(,"environment":"staging","region":"eu-west","version":"v2")") +
                            line("00000000-0000-4000-8000-000000000000", kSubject);
  write_file(dir_.file("contexts.jsonl"), input);

  // The same evaluations one by one, on a copy of the state.
  TempDir singles;
  write_file(singles.file("vellari.state.json"), state());
  const auto single = [&](const std::string& flag_id, const std::string& subject, std::vector<std::string> more) {
    std::vector<std::string> args = {"--now", kNow, "--json", "flag", "evaluate", "--explain", "--flag", flag_id,
                                     "--tenant", kTenant, "--workspace", kWorkspace, "--subject", subject};
    args.insert(args.end(), more.begin(), more.end());
    const RunResult r = run(args, singles.path());
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  const std::vector<std::string> expected_singles = {
      single(on_, kSubject, {}),
      single(on_, kSubjectB, {}),
      single(draft_, kSubjectB, {"--environment", "staging"}),
      single(on_, kSubjectB, {"--environment", "staging", "--region", "eu-west", "--version", "v2"}),
  };
  // {"reason":…,"result":…,"subject":…} with the line number in front.
  const auto numbered = [](std::size_t n, const std::string& out) {
    return "{\"line\":" + std::to_string(n) + "," + out.substr(1);
  };

  const RunResult batch = zz({"flag", "evaluate", "--contexts", "contexts.jsonl"});
  EXPECT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(batch.err, "");
  EXPECT_EQ(batch.out, numbered(1, expected_singles[0]) + numbered(2, expected_singles[1]) +
                           "{\"error\":\"flag: not a valid UUID: \\\"nope\\\"\",\"line\":3}\n" +
                           numbered(4, expected_singles[2]) + numbered(6, expected_singles[3]) +
                           "{\"error\":\"no flag registered under this id\",\"line\":7}\n");
  // Same evaluations recorded in the same order: the two states are the same bytes.
  EXPECT_EQ(state(), read_file(singles.file("vellari.state.json")));
}

TEST_F(Batch, OptionsFillWhatLinesLeaveOutAndStandardInputServes) {
  write_file(dir_.file("contexts.jsonl"), R"({"subject":")" + kSubject + "\"}\n" + R"({"subject":")" + kSubjectB +
                                              R"(","flag":")" + draft_ + "\"}\n{\"flag\":\"" + on_ + "\"}\n");
  const std::string command = std::string(ZZ_BINARY) + " --now " + kNow + " flag evaluate --contexts - --flag " +
                              on_ + " --tenant " + kTenant + " --workspace " + kWorkspace + " < contexts.jsonl";
  RunResult r = start_program({"/bin/sh", "-c", command}, dir_.path()).wait_for(std::chrono::seconds(30));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"line\":1,\"reason\":{\"rule_matched\":{\"rule\":\"beta\"}},\"result\":\"Bool(true)\","
                   "\"subject\":\"" + kSubject + "\"}\n"
                   "{\"line\":2,\"reason\":\"inactive\",\"result\":\"Bool(false)\",\"subject\":\"" + kSubjectB + "\"}\n"
                   "{\"error\":\"missing field `subject`\",\"line\":3}\n");
}

TEST_F(Batch, UnreadableInputFailsTheRunAndKeepsTheState) {
  const std::string before = state();
  const RunResult r = zz({"flag", "evaluate", "--contexts", "missing.jsonl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: --contexts missing.jsonl: No such file or directory\n");
  EXPECT_EQ(state(), before);
}

TEST_F(Batch, TheEvaluationLogKeepsItsBound) {
  std::string input;
  for (int i = 0; i < 10'005; ++i) input += line(on_, i % 2 == 0 ? kSubject : kSubjectB);
  write_file(dir_.file("contexts.jsonl"), input);
  const RunResult r = zz({"flag", "evaluate", "--contexts", "contexts.jsonl"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10'005);
  const std::string saved = state();
  std::size_t recorded = 0;
  for (std::size_t at = saved.find("\"context_hash\""); at != std::string::npos;
       at = saved.find("\"context_hash\"", at + 1)) {
    ++recorded;
  }
  EXPECT_EQ(recorded, 10'000U);
}

TEST_F(Batch, InputIsReadBeforeTheStateIsLocked) {
  const std::string fifo = dir_.file("contexts.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Running batch = start({"--now", kNow, "flag", "evaluate", "--contexts", fifo}, dir_.path());
  // While the batch waits for its input, another run on the same state goes through.
  const RunResult other = start({"--now", kNow, "flag", "list"}, dir_.path()).wait_for(std::chrono::seconds(20));
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.err, "");
  EXPECT_TRUE(batch.still_running());
  {
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string input = line(on_, kSubject);
    EXPECT_EQ(::write(writer, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(writer);
  }
  const RunResult done = batch.wait_for(std::chrono::seconds(20));
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "{\"line\":1,\"reason\":{\"rule_matched\":{\"rule\":\"beta\"}},\"result\":\"Bool(true)\","
                      "\"subject\":\"" + kSubject + "\"}\n");
}

}  // namespace
}  // namespace zz_e2e
