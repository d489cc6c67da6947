// zozidaruva: the command-line tool of the Vellari experiment and feature-flag platform.

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <variant>

#include "app/command_line.hpp"
#include "support/error_report.hpp"
#include "app/run.hpp"

namespace {

// The process holds the passphrase, the policy service token and the state's
// signing seed in memory: it never dumps core, and other processes of the same
// user may not read its memory. Set before anything secret is read; 0, or
// the operating system's error.
int keep_memory_private() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return errno;
  const rlimit no_core{0, 0};
  if (::setrlimit(RLIMIT_CORE, &no_core) != 0) return errno;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int error = keep_memory_private(); error != 0) {
    return zz::support::report_error(std::string("cannot keep the process's memory private: ") +
                                    std::strerror(error));
  }
  try {
    auto command_line = zz::app::parse_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&command_line)) return *status;
    auto& parsed = std::get<zz::app::ParsedCommandLine>(command_line);
    if (parsed.stateless) return zz::app::run_stateless_command(std::move(parsed.options), parsed.stateless);
    return zz::app::run_command(std::move(parsed.options), parsed.handler, parsed.prepare, parsed.state);
  } catch (const std::bad_alloc&) {
    // Unwinding has dropped the state and released the lock; the file was not
    // replaced. Reported without allocating.
    return zz::support::report_error_unallocated(std::strerror(ENOMEM));
  }
}
