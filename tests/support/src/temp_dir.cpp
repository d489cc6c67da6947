/*
 * Creates a uniquely named directory under the temporary directory with mkdtemp, which fills in
 * the XXXXXX. The destructor removes the directory with all its contents and ignores errors.
 */
#include "test_support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace zz_test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zz-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace zz_test
