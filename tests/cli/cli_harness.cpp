#include "cli_harness.hpp"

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

}  // namespace zz_e2e
