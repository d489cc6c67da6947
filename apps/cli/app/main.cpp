// zozidaruva: the command-line tool of the Vellari experiment and feature-flag platform.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <variant>

#include "command_line.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  try {
    auto command_line = zozidaruva::parse_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&command_line)) return *status;
    auto& parsed = std::get<zozidaruva::ParsedCommandLine>(command_line);
    if (parsed.stateless) return zozidaruva::run_stateless_command(std::move(parsed.options), parsed.stateless);
    return zozidaruva::run_command(std::move(parsed.options), parsed.handler, parsed.before_lock);
  } catch (const std::bad_alloc&) {
    // Unwinding has dropped the state and released the lock; the file was not
    // replaced. Reported without allocating.
    std::fflush(stdout);
    std::fputs("error: ", stderr);
    std::fputs(std::strerror(ENOMEM), stderr);
    std::fputs("\n", stderr);
    return 1;
  }
}
