#pragma once

#include <cstddef>

namespace zz::support {

// Tunes the allocator for one short run that reads a state file of
// `state_file_bytes` whole and renders the next one of about the same size:
// freed memory is kept for reuse, and room for the run's peak (a few times the
// file) is reserved up front in one region the kernel may back with huge
// pages, so a large state costs a few hundred page faults instead of tens of
// thousands. Small states are left to the allocator's defaults. Call once,
// before the state is read. Only glibc builds without sanitizers tune
// anything (a sanitizer brings its own allocator); elsewhere this does nothing.
void prepare_heap(std::size_t state_file_bytes);

}  // namespace zz::support
