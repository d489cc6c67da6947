/*
 * Whole-file and directory helpers for tests. Each throws std::runtime_error naming the path when
 * the operation fails.
 */
#include "test_support/files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zz_test {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  // Copying rdbuf from a binary stream returns the file byte for byte, including NUL bytes and CR
  // characters.
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
  // Closing before the second check catches errors that only show up when the buffered data is
  // flushed.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

unsigned file_mode(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + path);
  // Keeps the permission bits plus setuid, setgid and sticky and drops the file-type bits, so a
  // plain 0644 file gives 0644.
  return info.st_mode & 07777;
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename().string());
  // directory_iterator yields names in no set order and skips . and .., so sorting makes the list
  // comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zz_test
