#pragma once
// Telling whether two paths of one command line name the same file.

#include <string>

namespace zz::support {

// Whether `a` and `b` name the same file: the same device and inode, links
// followed, when both exist; otherwise the same path once links are resolved
// (so a file about to be created is the same as the dangling link to it).
[[nodiscard]] bool names_same_file(const std::string& a, const std::string& b);

}  // namespace zz::support
