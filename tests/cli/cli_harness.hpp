#pragma once
// Runs the built binary as a user would and collects everything it leaves.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zz_e2e {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A scratch working directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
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

// Environment given to every run: a fixed minimal set, plus `extra`.
Running start(const std::vector<std::string>& args, const std::string& cwd,
              const std::map<std::string, std::string>& extra_env = {});
RunResult run(const std::vector<std::string>& args, const std::string& cwd,
              const std::map<std::string, std::string>& extra_env = {});
// Like start(), for any program: argv[0] is its full path.
Running start_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::map<std::string, std::string>& extra_env = {});

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
bool file_exists(const std::string& path);
unsigned file_mode(const std::string& path);
// Names of the entries of a directory, sorted.
std::vector<std::string> list_dir(const std::string& path);

}  // namespace zz_e2e
