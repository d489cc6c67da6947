#pragma once
// Programs run as child processes of a test: started with a fixed minimal
// environment, their output collected in files, and their end awaited.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zz_test {

using Env = std::map<std::string, std::string>;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A started run whose result is collected later.
class Running {
 public:
  Running(pid_t pid, std::string out_path, std::string err_path)
      : pid_(pid), out_path_(std::move(out_path)), err_path_(std::move(err_path)) {}
  // True while the process has not exited.
  [[nodiscard]] bool still_running();
  [[nodiscard]] pid_t pid() const { return pid_; }
  // Where standard output and standard error are collected while it runs.
  [[nodiscard]] const std::string& out_path() const { return out_path_; }
  [[nodiscard]] const std::string& err_path() const { return err_path_; }
  // Waits for the exit and returns what it printed.
  RunResult wait();
  // Like wait(), but a process still running after `limit` is killed
  // (status 128 + SIGKILL), so a hang fails the test instead of stalling it.
  RunResult wait_for(std::chrono::milliseconds limit);

 private:
  pid_t pid_;
  std::string out_path_;
  std::string err_path_;
  std::optional<int> status_;
};

// Where a started program's standard output goes.
enum class Stdout {
  Collected,   // a file, returned by wait() as RunResult::out
  FullDevice,  // /dev/full: every write fails with ENOSPC
};

// Starts argv[0] (a full path) in `cwd` with standard input from /dev/null.
// Environment: PATH=/usr/bin:/bin, LC_ALL=C and the sanitizer settings of
// this process, plus `extra_env`.
Running start_program(const std::vector<std::string>& argv, const std::string& cwd, const Env& extra_env = {},
                      Stdout stdout_to = Stdout::Collected);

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


// The id of a process that has run and been reaped, so none runs under it
// (until the system hands the id out again).
pid_t finished_process_id();

}  // namespace zz_test
