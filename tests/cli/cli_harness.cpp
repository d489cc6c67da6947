#include "cli_harness.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

RunResult run_at(const std::string& now, const std::vector<std::string>& args, const std::string& cwd,
                 const Env& extra_env) {
  return start_at(now, args, cwd, extra_env).wait();
}

TerminalRun run_on_terminal(const std::vector<std::string>& argv, const std::string& cwd, const Env& extra_env,
                            std::chrono::milliseconds limit) {
  std::vector<std::string> argv_text = argv;
  std::vector<char*> argv_ptrs;
  for (auto& word : argv_text) argv_ptrs.push_back(word.data());
  argv_ptrs.push_back(nullptr);
  Env env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  for (const auto& [name, value] : extra_env) env[name] = value;
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  std::vector<char*> env_ptrs;
  for (auto& entry : env_text) env_ptrs.push_back(entry.data());
  env_ptrs.push_back(nullptr);

  termios raw{};
  ::cfmakeraw(&raw);
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, &raw, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(argv_ptrs[0], argv_ptrs.data(), env_ptrs.data());
    ::_exit(127);
  }
  TerminalRun run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd ready{terminal, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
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
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace zz_e2e
