#include "support/path_resolve.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zz::support {
namespace {

TEST(PathParts, DirectoryAndLastName) {
  struct Case {
    std::string path;
    std::string directory;
    std::string name;
  };
  const Case cases[] = {
      {"state.json", ".", "state.json"},
      {"dir/state.json", "dir", "state.json"},
      {"/state.json", "/", "state.json"},
      {"/var/lib/vellari/state.json", "/var/lib/vellari", "state.json"},
      {"dir/", "dir", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(directory_of(c.path), c.directory);
    EXPECT_EQ(base_name_of(c.path), c.name);
  }
}

}  // namespace
}  // namespace zz::support
