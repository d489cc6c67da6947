#pragma once
// Runs the built binary as a user would and collects everything it leaves.
// The process, file and directory helpers come from the shared test support.

#include <map>
#include <string>
#include <vector>

#include "test_support/child_process.hpp"
#include "test_support/files.hpp"
#include "test_support/fixed_ids.hpp"
#include "test_support/temp_dir.hpp"

namespace zz_e2e {

using zz_test::Env;
using zz_test::file_exists;
using zz_test::file_mode;
using zz_test::finished_process_id;
using zz_test::list_dir;
using zz_test::read_file;
using zz_test::Running;
using zz_test::RunResult;
using zz_test::run_on_terminal;
using zz_test::start_program;
using zz_test::Stdout;
using zz_test::TempDir;
using zz_test::TerminalRun;
using zz_test::write_file;

// The built binary's path followed by `args`.
std::vector<std::string> binary_argv(const std::vector<std::string>& args);

// The binary with `args`, started in `cwd` (environment as start_program()).
Running start(const std::vector<std::string>& args, const std::string& cwd, const Env& extra_env = {},
              Stdout stdout_to = Stdout::Collected);
RunResult run(const std::vector<std::string>& args, const std::string& cwd, const Env& extra_env = {});

// Like start() and run(), with `--now {now}` before `args`: the runner of
// the tests that pin the clock.
Running start_at(const std::string& now, const std::vector<std::string>& args, const std::string& cwd,
                 const Env& extra_env = {});
RunResult run_at(const std::string& now, const std::vector<std::string>& args, const std::string& cwd,
                 const Env& extra_env = {});

// A command line that must end in a usage error, and the whole standard error
// it must print.
struct UsageErrorCase {
  std::string label;
  std::vector<std::string> args;
  std::string err;
};

// Runs each case in `cwd` and expects status 2, nothing on standard output and
// exactly the case's standard error; returns the results in case order.
std::vector<RunResult> expect_usage_errors(const std::vector<UsageErrorCase>& cases, const std::string& cwd);

}  // namespace zz_e2e
