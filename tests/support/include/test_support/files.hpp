#pragma once
// Whole-file helpers of the test programs. A file that cannot be read,
// written or examined throws, so a missing file fails the test loudly.

#include <string>
#include <vector>

namespace zz_test {

// The file's bytes.
std::string read_file(const std::string& path);
// Replaces the file's bytes with `content` (creating it).
void write_file(const std::string& path, const std::string& content);
// True when anything exists at `path`.
bool file_exists(const std::string& path);
// The permission bits (07777) of the file.
unsigned file_mode(const std::string& path);
// Names of the entries of a directory, sorted.
std::vector<std::string> list_dir(const std::string& path);

}  // namespace zz_test
