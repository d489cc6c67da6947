#pragma once

namespace zz::crypto::detail {

// Initialises libsodium once per process; every entry point that calls into it
// runs this first. Stops the process if the library cannot start, since no
// key could be generated or checked safely without it.
void ensure_sodium();

}  // namespace zz::crypto::detail
