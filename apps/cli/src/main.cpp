// zozidaruva: the command-line tool of the Vellari experiment and feature-flag platform.

#include <variant>

#include "command_line.hpp"
#include "heap_setup.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  zozidaruva::prepare_heap();
  auto command_line = zozidaruva::parse_command_line(argc, argv);
  if (const int* status = std::get_if<int>(&command_line)) return *status;
  const auto& parsed = std::get<zozidaruva::ParsedCommandLine>(command_line);
  return zozidaruva::run_command(parsed.options, parsed.handler);
}
