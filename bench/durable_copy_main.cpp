// zz_durable_copy <source> <target>: reads <source> and replaces <target> with
// its bytes the way the program saves its state (a 0600 temporary file beside
// the target, written, synced, renamed over it, the directory synced). The
// floor that bench/run compares every command with.

#include <cstdio>
#include <fstream>
#include <string>

#include "support/file_replace.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: zz_durable_copy <source> <target>\n", stderr);
    return 2;
  }
  // One read of the whole file, as the program reads its state.
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::string bytes;
  if (in) {
    bytes.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!in) {
    std::fprintf(stderr, "error: cannot read %s\n", argv[1]);
    return 1;
  }
  if (auto replaced = zz::support::replace_file(argv[2], bytes, 0600); !replaced) {
    std::fprintf(stderr, "error: %s\n", replaced.error().message().c_str());
    return 1;
  }
  return 0;
}
