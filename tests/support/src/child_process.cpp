/*
 * Starts test programs as child processes with a small fixed environment and collects their exit
 * status and output. start_program spawns a child that reads stdin from /dev/null and writes
 * stdout and stderr to per-run files in the temporary directory. It returns a Running that can
 * poll the child or wait for it. wait reads both files, deletes them and folds the wait status
 * into one number. run_on_terminal instead gives the child a raw pseudo-terminal and gathers what
 * it writes there until it exits or time runs out.
 */
#include "test_support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "test_support/files.hpp"

namespace zz_test {
namespace {

// The environment a child gets, as NAME=VALUE entries: PATH=/usr/bin:/bin,
// LC_ALL=C and the sanitizer settings of this process, then `extra_env`.
std::vector<std::string> child_environment(const Env& extra_env) {
  // Entries are assigned by name, so a value in extra_env replaces PATH, LC_ALL or a sanitizer
  // setting of the same name.
  Env env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  // Sanitizer settings of a sanitized build reach the programs it runs.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  for (const auto& [k, v] : extra_env) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  return env_text;
}

// Pointers to the texts of `words`, then a null pointer, as exec takes them.
std::vector<char*> null_terminated(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  // The pointers point into `words`, so the caller must keep that vector alive and unchanged until
  // exec has used them.
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// Reaps without blocking and stores the status, so later calls answer false without calling
// waitpid on a pid that is already reaped.
bool Running::still_running() {
  if (status_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

RunResult Running::wait() {
  if (!status_) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
    }
    status_ = status;
  }
  RunResult result;
  // An exit code is kept as it is, and a death by signal becomes 128 plus its number, so SIGKILL
  // (9) gives 137.
  result.status = WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  result.out = read_file(out_path_);
  result.err = read_file(err_path_);
  // The capture files are deleted after reading, so each Running's output can be collected only
  // once.
  std::filesystem::remove(out_path_);
  std::filesystem::remove(err_path_);
  return result;
}

// Checks every 20 ms until the child ends or `limit` passes, then kills a child that is still
// running and collects what it wrote before that.
RunResult Running::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (still_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (still_running()) ::kill(pid_, SIGKILL);
  return wait();
}

Running start_program(const std::vector<std::string>& argv, const std::string& cwd, const Env& extra_env,
                      Stdout stdout_to) {
  // The process id plus a per-process counter keeps capture file names apart across runs here and
  // across test processes running at the same time.
  static int counter = 0;
  const std::string capture_dir = std::filesystem::temp_directory_path().string();
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
  const std::string out_path = capture_dir + "/zz-test-out-" + tag;
  const std::string err_path = capture_dir + "/zz-test-err-" + tag;

  std::vector<std::string> argv_text = argv;
  const std::vector<char*> argv_ptrs = null_terminated(argv_text);
  std::vector<std::string> env_text = child_environment(extra_env);
  const std::vector<char*> env_ptrs = null_terminated(env_text);


  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With stdin on /dev/null, a program that reads input sees end of file at once instead of
  // blocking.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_to == Stdout::FullDevice) {
    // Writes to /dev/full fail with ENOSPC, so a test can check how a program handles a failing
    // stdout. An empty capture file is still made so that wait can read it.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
    write_file(out_path, "");
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  const int rc = ::posix_spawn(&pid, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  return Running(pid, out_path, err_path);
}

TerminalRun run_on_terminal(const std::vector<std::string>& argv, const std::string& cwd, const Env& extra_env,
                            std::chrono::milliseconds limit) {
  std::vector<std::string> argv_text = argv;
  const std::vector<char*> argv_ptrs = null_terminated(argv_text);
  std::vector<std::string> env_text = child_environment(extra_env);
  const std::vector<char*> env_ptrs = null_terminated(env_text);

  // Raw mode turns off echo, line editing and newline translation, so the captured output is
  // exactly the bytes the child wrote.
  termios raw{};
  ::cfmakeraw(&raw);
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, &raw, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    // In the child, exit code 126 marks a failed chdir and 127 a failed execve.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    ::_exit(127);
  }
  TerminalRun run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    // The time left is recomputed on each pass, so interrupted polls and many small reads never
    // stretch the overall limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd ready{terminal, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    // After a poll times out, the next pass finds no time left and kills the child.
    if (polled <= 0) continue;
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The terminal reports EIO once the last process holding it is gone.
    break;
  }
  ::close(terminal);
  // After a kill, waitpid still reaps the child, and its status then reads as 137.
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Forks a child that exits at once and reaps it, so the returned id is one of a process that has
// already ended.
pid_t finished_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace zz_test
