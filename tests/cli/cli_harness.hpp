#pragma once
// Runs the built binary as a user would and collects everything it leaves.
// The process, file and directory helpers come from the shared test support.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "files.hpp"
#include "fixed_ids.hpp"
#include "temp_dir.hpp"

namespace zz_e2e {

using zz_test::Env;
using zz_test::file_exists;
using zz_test::file_mode;
using zz_test::finished_process_id;
using zz_test::list_dir;
using zz_test::read_file;
using zz_test::Running;
using zz_test::RunResult;
using zz_test::start_program;
using zz_test::Stdout;
using zz_test::TempDir;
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

// What a program printed on a terminal that was its standard output and error.
struct TerminalRun {
  int status = -1;
  std::string output;
};

// Runs `argv` (argv[0] a full path) in `cwd` on a new pseudo-terminal, raw so
// the output arrives as written, with standard input, output and error on
// it; environment as start_program() with `extra_env`. The program gets
// `limit` to finish before it is killed (status 128 + SIGKILL).
TerminalRun run_on_terminal(const std::vector<std::string>& argv, const std::string& cwd,
                            const Env& extra_env = {}, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace zz_e2e
