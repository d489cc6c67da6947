// Preloaded into a run to stand in for a filesystem without advisory locks:
// every flock() fails the way such a filesystem makes it fail.

#include <sys/file.h>

#include <cerrno>

extern "C" int flock(int, int) {
  errno = ENOLCK;
  return -1;
}
