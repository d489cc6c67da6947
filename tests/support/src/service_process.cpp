/*
 * Starts a long-running helper process whose stdout is a pipe. It reads that output one byte at a
 * time until a caller's predicate says the expected announcement has arrived. ServiceProcess keeps
 * the pid and the text it read, and stop ends the process with SIGTERM and reaps it. StubProcess
 * uses it for a stub that prints its port on its first line, and parses that port.
 */
#include "test_support/service_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace zz_test {

ServiceProcess::ServiceProcess(const std::vector<std::string>& argv, const Announced& announced) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the write end, and both original descriptors are closed in the
  // child so that only stdout holds the pipe.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::vector<std::string> argv_text = argv;
  std::vector<char*> argv_ptrs;
  for (std::string& a : argv_text) argv_ptrs.push_back(a.data());
  argv_ptrs.push_back(nullptr);
  // A name with a slash is run as it is; a bare name is looked up on PATH.
  const int spawned = ::posix_spawnp(&pid_, argv_ptrs[0], &actions, nullptr, argv_ptrs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent has already closed its write end, so read sees end of file once the child exits or
  // closes stdout.
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv.front());
  }
  // Reading stops when announced returns true, at end of file, or on a read error, so printed_ may
  // hold less than announced wanted.
  char c = 0;
  while (!announced(printed_) && ::read(pipe_fds[0], &c, 1) == 1) printed_ += c;
  ::close(pipe_fds[0]);
}

void ServiceProcess::stop() {
  // pid_ is -1 after a stop or a failed start, so stop can be called again without effect.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

namespace {

// Reading goes byte by byte, so the first newline at the end marks the end of the first line.
bool has_first_line(const std::string& printed) { return !printed.empty() && printed.back() == '\n'; }

}  // namespace

StubProcess::StubProcess(const std::string& binary, const std::vector<std::string>& args)
    : process_(
          [&] {
            // The argument list is built in a lambda because process_ must be constructed in the
            // initializer list.
            std::vector<std::string> argv{binary};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
          }(),
          has_first_line) {
  std::string line = process_.printed();
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (line.empty()) {
    process_.stop();
    throw std::runtime_error("the policy service stub did not report a port");
  }
  // std::stoi throws if the line does not start with a number.
  port_ = std::stoi(line);
}

}  // namespace zz_test
