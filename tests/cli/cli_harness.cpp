#include "cli_harness.hpp"

#include <gtest/gtest.h>

namespace zz_e2e {

std::vector<std::string> binary_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ZZ_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Running start(const std::vector<std::string>& args, const std::string& cwd, const Env& extra_env,
              Stdout stdout_to) {
  return start_program(binary_argv(args), cwd, extra_env, stdout_to);
}

RunResult run(const std::vector<std::string>& args, const std::string& cwd, const Env& extra_env) {
  return start(args, cwd, extra_env).wait();
}

Running start_at(const std::string& now, const std::vector<std::string>& args, const std::string& cwd,
                 const Env& extra_env) {
  std::vector<std::string> full = {"--now", now};
  full.insert(full.end(), args.begin(), args.end());
  return start(full, cwd, extra_env);
}

std::vector<RunResult> expect_usage_errors(const std::vector<UsageErrorCase>& cases, const std::string& cwd) {
  std::vector<RunResult> results;
  for (const UsageErrorCase& c : cases) {
    SCOPED_TRACE(c.label);
    results.push_back(run(c.args, cwd));
    EXPECT_EQ(results.back().status, 2);
    EXPECT_EQ(results.back().out, "");
    EXPECT_EQ(results.back().err, c.err);
  }
  return results;
}

RunResult run_at(const std::string& now, const std::vector<std::string>& args, const std::string& cwd,
                 const Env& extra_env) {
  return start_at(now, args, cwd, extra_env).wait();
}

}  // namespace zz_e2e
