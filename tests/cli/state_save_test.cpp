// When a run writes its state file: a run that changes nothing leaves the file
// (and its inode) where it is, with mode 0600; a run that changes it replaces it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli_harness.hpp"

namespace zz_e2e {
namespace {

struct FileIdentity {
  ino_t inode = 0;
  unsigned mode = 0;
};

FileIdentity identity_of(const std::string& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return {info.st_ino, static_cast<unsigned>(info.st_mode & 07777)};
}

using zz_fixed::records::kOwner;

TEST(StateSave, AReadOnlyRunLeavesTheFileInPlaceWithModeSixHundred) {
  TempDir dir;
  const std::string path = dir.file("vellari.state.json");
  // The first run writes the state in its own text; then widen its mode.
  const std::vector<std::string> create = {"experiment", "create", "--tenant", "6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36",
                                           "--workspace", "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9", "--name", "checkout",
                                           "--description", "d", "--owner", kOwner};
  ASSERT_EQ(run(create, dir.path()).status, 0);
  const std::string content = read_file(path);
  for (const unsigned mode : {0644u, 0600u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    const FileIdentity before = identity_of(path);
    const RunResult r = run({"experiment", "list"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const FileIdentity after = identity_of(path);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mode, 0600u);
    EXPECT_EQ(read_file(path), content);
  }
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"vellari.state.json"});
}

TEST(StateSave, AChangingRunOrAStateInAnotherTextReplacesTheFile) {
  TempDir dir;
  const std::string path = dir.file("vellari.state.json");
  const std::vector<std::string> create = {"experiment", "create", "--tenant", "6b0d5c8a-9f3e-4a17-8b52-1c4e7d9a0f36",
                                           "--workspace", "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9", "--name", "checkout",
                                           "--description", "d", "--owner", kOwner};
  ASSERT_EQ(run(create, dir.path()).status, 0);
  const std::string written = read_file(path);

  struct Case {
    std::string name;
    std::string content;  // what the file holds before the run
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"a new experiment", written, create},
      {"a final line break the program does not write", written + "\n", {"experiment", "list"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.content);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const FileIdentity before = identity_of(path);
    const RunResult r = run(c.args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const FileIdentity after = identity_of(path);
    EXPECT_NE(after.inode, before.inode);
    EXPECT_EQ(after.mode, 0600u);
    EXPECT_NE(read_file(path), c.content);
  }
}

}  // namespace
}  // namespace zz_e2e
