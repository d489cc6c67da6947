#include "support/file_replace.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using zz::support::replace_file;

namespace {

namespace fs = std::filesystem;
using zz::support::replace_file;
using zz_test::file_mode;
using zz_test::read_file;

class FileReplace : public ::testing::Test {
 protected:
  [[nodiscard]] std::string file(const std::string& name) const { return dir_.file(name); }
  [[nodiscard]] std::vector<std::string> names() const { return zz_test::list_dir(dir_.path()); }

  zz_test::TempDir dir_;
};

TEST_F(FileReplace, CreatesAndOverwritesWithExactlyTheModeAskedFor) {
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  for (const Case& c : {Case{022, 0600}, Case{077, 0640}, Case{0, 0600}}) {
    SCOPED_TRACE(c.mode);
    const mode_t previous = ::umask(c.umask);
    const std::string path = file("out.json");
    ASSERT_TRUE(replace_file(path, "first", c.mode).has_value());
    EXPECT_EQ(read_file(path), "first");
    ASSERT_TRUE(replace_file(path, "second", c.mode).has_value());
    ::umask(previous);
    EXPECT_EQ(read_file(path), "second");
    EXPECT_EQ(file_mode(path), c.mode);
    EXPECT_EQ(names(), std::vector<std::string>{"out.json"});
    fs::remove(path);
  }
}

TEST_F(FileReplace, AMissingDirectoryIsTheOperatingSystemsError) {
  const auto replaced = replace_file(file("missing/out.json"), "x", 0600);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().value(), ENOENT);
  EXPECT_TRUE(names().empty());
}

TEST_F(FileReplace, ALinkAtThePathIsReplacedNotFollowed) {
  std::ofstream(file("target.json")) << "kept";
  ASSERT_EQ(::symlink("target.json", file("link.json").c_str()), 0);
  ASSERT_TRUE(replace_file(file("link.json"), "new", 0600).has_value());
  EXPECT_EQ(read_file(file("target.json")), "kept");
  EXPECT_FALSE(fs::is_symlink(file("link.json")));
  EXPECT_EQ(read_file(file("link.json")), "new");
}

// A write that fails halfway leaves the old file and no temporary file.
TEST_F(FileReplace, AFailedWriteKeepsTheOldFileAndLeavesNoLitter) {
  const std::string path = file("out.json");
  ASSERT_TRUE(replace_file(path, "old", 0600).has_value());
  const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto replaced = replace_file(path, "far more than four bytes", 0600);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &previous), 0);
  ::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().value(), EFBIG);
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"out.json"});
}

TEST_F(FileReplace, StaleTemporariesOfThisPathAloneAreRemoved) {
  for (const std::string name : {".out.json.tmp-abcdefghijkl", ".out.json.tmp-short", ".other.json.tmp-abcdefghijkl"}) {
    std::ofstream(file(name)) << "{";
  }
  zz::support::remove_stale_temporaries(file("out.json"));
  EXPECT_EQ(names(), (std::vector<std::string>{".other.json.tmp-abcdefghijkl", ".out.json.tmp-short"}));
}

}  // namespace
