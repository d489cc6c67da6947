#pragma once

namespace zozidaruva {

// Tunes the allocator for one short run that reads the whole state and then
// builds the next one of about the same size: freed memory is kept for reuse,
// and the heap is reserved up front in a region the kernel may back with huge
// pages, so a large state costs a few hundred page faults instead of tens of
// thousands. Call once, first thing in main.
void prepare_heap();

}  // namespace zozidaruva
