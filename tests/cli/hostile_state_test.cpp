// The run frame when the state's surroundings are hostile or unusual: locks
// that cannot be taken, files that are not files, too little memory, long
// names, links planted by other users, states owned by someone else.

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSeed =
    "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31]";
constexpr std::string_view kRegistry = "{\"experiments\":{},\"flags\":{},\"consents\":{},\"evaluations\":[]}";

std::string minimal_state(const std::string& extra_members = "") {
  return "{\"signing_key_seed\":" + std::string(kSeed) + ",\"registry\":" + std::string(kRegistry) + extra_members + "}";
}

// The run through a shell that first caps the address space at `kib` KiB.
// A sanitized program reserves terabytes of address space for its shadow
// memory as it starts and cannot run under any cap, so there the run is not
// capped.
RunResult run_with_memory_limit(long kib, const std::vector<std::string>& args, const std::string& cwd) {
#ifdef ZZ_SANITIZED
  static_cast<void>(kib);
  return start_program(binary_argv(args), cwd).wait_for(60s);
#endif
  std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\""};
  const auto binary_and_args = binary_argv(args);
  argv.insert(argv.end(), binary_and_args.begin(), binary_and_args.end());
  return start_program(argv, cwd).wait_for(60s);
}

bool running_as_root() { return ::geteuid() == 0; }

// LD_PRELOAD for a run without flock support; a sanitized build preloads the
// sanitizer runtime ahead of the shim, as it must come first.
std::string no_locks_preload() {
#ifdef ZZ_PRELOAD_FIRST
  return std::string(ZZ_PRELOAD_FIRST) + ":" + ZZ_NO_LOCKS_SHIM;
#else
  return ZZ_NO_LOCKS_SHIM;
#endif
}

TEST(HostileState, ALockThatCannotBeTakenEndsTheRunBeforeTheStateIsRead) {
  struct Case {
    std::string label;
    std::string error;
  };
  const std::vector<Case> cases = {
      // Write and search but no read: the directory cannot be opened to lock it.
      {"directory mode 0300", "error: reading/writing state file: Permission denied\n"},
      {"no flock support", "error: reading/writing state file: No locks available\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0700), 0);
    const std::string state = dir.file("d/state.json");
    // Not a state at all: reading it would end the run with another error.
    write_file(state, "not json");
    RunResult r;
    if (c.label == "directory mode 0300") {
      ASSERT_EQ(::chmod(dir.file("d").c_str(), 0300), 0);
      std::vector<std::string> argv = binary_argv({"--state", "d/state.json", "experiment", "list"});
      // Root reads any directory; without that privilege it meets the mode as anyone else.
      if (running_as_root()) argv.insert(argv.begin(), {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"});
      r = start_program(argv, dir.path()).wait_for(60s);
      ASSERT_EQ(::chmod(dir.file("d").c_str(), 0700), 0);
    } else {
      r = run({"--state", "d/state.json", "experiment", "list"}, dir.path(), {{"LD_PRELOAD", no_locks_preload()}});
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(read_file(state), "not json");
    EXPECT_EQ(list_dir(dir.file("d")), std::vector<std::string>{"state.json"});
  }
}

TEST(HostileState, ARunWaitingForTheLockSaysSoAndGoesOnWaiting) {
  TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Running waiting = start({"experiment", "list"}, dir.path());
  // Well past the one second after which the run speaks, also on a busy machine.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(waiting.still_running());
  EXPECT_FALSE(file_exists(dir.file("vellari.state.json")));
  ::flock(fd, LOCK_UN);
  ::close(fd);
  const RunResult r = waiting.wait_for(60s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "waiting for another run to release the state lock\xE2\x80\xA6\n");
  EXPECT_TRUE(file_exists(dir.file("vellari.state.json")));
}

TEST(HostileState, OnlyARegularFileIsAState) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  for (const std::string path : {dir.file("fifo"), std::string("/dev/zero"), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    // Capped, so that a run reading an endless device fails fast instead of
    // filling the machine's memory; a run blocked on the FIFO is killed.
    const RunResult r = run_with_memory_limit(1 << 20, {"--state", path, "experiment", "list"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: reading/writing state file: Not a regular file\n");
  }
  struct stat info{};
  ASSERT_EQ(::lstat(dir.file("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"fifo"});
}

TEST(HostileState, RunningOutOfMemoryIsAnErrorAndKeepsTheFile) {
#ifdef ZZ_SANITIZED
  GTEST_SKIP() << "running out of memory needs a cap on the address space, which a sanitized program cannot run under";
#endif
  struct Case {
    std::string label;
    std::string member;
  };
  // Both are ignored members of an otherwise valid state; what differs is
  // where memory runs out: holding the file's bytes, or building the parsed
  // document from a text that is small for its number of values.
  const std::vector<Case> cases = {
      {"a long text", ",\"future\":\"" + std::string(96 << 20, 'x') + "\""},
      {"many small values", ",\"future\":[" + [] {
         std::string zeros;
         for (int i = 0; i < (6 << 20); ++i) zeros += "0,";
         return zeros;
       }() + "0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const std::string content = minimal_state(c.member);
    write_file(dir.file("vellari.state.json"), content);
    const RunResult r = run_with_memory_limit(96 << 10, {"experiment", "list"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: Cannot allocate memory\n");
    EXPECT_TRUE(read_file(dir.file("vellari.state.json")) == content);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"vellari.state.json"});
  }
}

TEST(HostileState, AStateNameUpToTheFilesystemLimitCanBeSaved) {
  for (const std::size_t length : {std::size_t{238}, std::size_t{250}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string name = std::string(length - 5, 's') + ".json";
    // Litter of a run that died before its rename: the name part is cut so
    // the temporary name (with room for any process id) fits, and the cut
    // form is still recognised.
    const std::string litter =
        "." + name.substr(0, 226) + ".tmp-" + std::to_string(finished_process_id()) + "-abcdefghijkl";
    write_file(dir.file(litter), "{");
    const RunResult r = run({"--state", name, "experiment", "list"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(file_mode(dir.file(name)), 0600u);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{name});
    EXPECT_EQ(run({"--state", name, "experiment", "list"}, dir.path()).status, 0);
  }
}

bool protected_symlinks_enabled() {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int value = 0;
  return (setting >> value) && value == 1;
}

// A link another user planted in a world-writable sticky directory must not
// lead a root run into a directory only root may write.
TEST(HostileState, ALinkPlantedInASharedStickyDirectoryIsNotFollowed) {
  if (!running_as_root()) GTEST_SKIP() << "planting a link as another user needs root";
  if (!protected_symlinks_enabled()) GTEST_SKIP() << "the kernel's protection of such links is switched off";
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir.file("shared").c_str(), 01777), 0);
  ASSERT_EQ(::mkdir(dir.file("private").c_str(), 0700), 0);
  write_file(dir.file("private/existing.json"), minimal_state());
  struct Case {
    std::string link;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"shared/new.json", "../private/new.json"},
      {"shared/existing.json", "../private/existing.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_EQ(::symlink(c.target.c_str(), dir.file(c.link).c_str()), 0);
    ASSERT_EQ(::lchown(dir.file(c.link).c_str(), 65534, 65534), 0);
    const RunResult r = run({"--state", c.link, "experiment", "list"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: reading/writing state file: Permission denied\n");
  }
  EXPECT_EQ(list_dir(dir.file("private")), std::vector<std::string>{"existing.json"});
  EXPECT_EQ(read_file(dir.file("private/existing.json")), minimal_state());
}

TEST(HostileState, ReplacingTheStateKeepsItsOwnerAndGroup) {
  if (!running_as_root()) GTEST_SKIP() << "giving the state to another user needs root";
  TempDir dir;
  const std::string path = dir.file("vellari.state.json");
  write_file(path, minimal_state());
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65533), 0);
  const RunResult r = run({"experiment", "list"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65533u);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_NE(read_file(path), minimal_state());  // it was rewritten, pretty
}

TEST(HostileState, ASeedOfTheWrongShapeIsReportedWithoutItsValue) {
  const std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  std::string string_bytes = "[";
  for (int i = 0; i < 32; ++i) string_bytes += std::string(i ? "," : "") + "\"" + hex.substr(2 * i, 2) + "\"";
  string_bytes += "]";
  std::string float_bytes = "[";
  for (int i = 0; i < 32; ++i) float_bytes += std::string(i ? "," : "") + std::to_string(i) + ".5";
  float_bytes += "]";
  struct Case {
    std::string seed;
    std::string error;
  };
  const std::string prefix = "error: state file is corrupt or from an incompatible version: ";
  const std::vector<Case> cases = {
      {"\"" + hex + "\"", prefix + "invalid type: string, expected an array of length 32\n"},
      {"{\"hex\":\"" + hex + "\"}", prefix + "invalid type: map, expected an array of length 32\n"},
      {"1234567", prefix + "invalid type: integer, expected an array of length 32\n"},
      {string_bytes, prefix + "invalid type: string, expected u8\n"},
      {float_bytes, prefix + "invalid type: floating point, expected u8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    TempDir dir;
    const std::string content = "{\"signing_key_seed\":" + c.seed + ",\"registry\":" + std::string(kRegistry) + "}";
    write_file(dir.file("vellari.state.json"), content);
    const RunResult r = run({"experiment", "list"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(read_file(dir.file("vellari.state.json")), content);
  }
}

}  // namespace
}  // namespace zz_e2e
