// Preloaded into a run: when the process exits, writes to the file named by
// ZZ_REPORT_DUMPABLE whether it could dump core ("dumpable=N") and its core
// size limit ("core=N").

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((destructor)) void report_dumpable() {
  const char* path = std::getenv("ZZ_REPORT_DUMPABLE");
  if (path == nullptr) return;
  FILE* out = std::fopen(path, "w");
  if (out == nullptr) return;
  rlimit core{};
  ::getrlimit(RLIMIT_CORE, &core);
  std::fprintf(out, "dumpable=%d core=%llu\n", ::prctl(PR_GET_DUMPABLE), static_cast<unsigned long long>(core.rlim_cur));
  std::fclose(out);
}

}  // namespace
