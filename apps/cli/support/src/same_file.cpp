/*
 * Decides whether two paths name one file: by device and inode when both exist, never when only
 * one exists, and by comparing link-resolved paths when neither exists.
 */
#include "support/same_file.hpp"

#include <sys/stat.h>

#include "support/path_resolve.hpp"

namespace zz::support {

bool names_same_file(const std::string& a, const std::string& b) {
  struct stat first{};
  struct stat second{};
  const bool first_exists = ::stat(a.c_str(), &first) == 0;
  const bool second_exists = ::stat(b.c_str(), &second) == 0;
  if (first_exists && second_exists) return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  if (first_exists != second_exists) return false;
  return resolve_links(a) == resolve_links(b);
}

}  // namespace zz::support
