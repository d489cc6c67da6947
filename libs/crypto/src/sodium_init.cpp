/*
 * Runs libsodium's initialisation once per process through a function-local static, and aborts the
 * process if it fails.
 */
#include "sodium_init.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace zz::crypto::detail {

void ensure_sodium() {
  static const bool ready = [] {
    if (sodium_init() < 0) {
      std::fputs("could not initialise the cryptographic library\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace zz::crypto::detail
