// How much memory the system has to give, and giving back what this process freed.
#pragma once

#include <cstdint>

namespace port {

// The memory available for new work without swapping, in bytes (Linux: MemAvailable of
// /proc/meminfo; Windows: the available physical memory); 0 when it cannot be read.
uint64_t AvailableMemory();

// Hands the pages of memory freed so far back to the system: an allocator keeps them for later
// use by the thread that freed them, and a step that frees much on one thread before another
// allocates much would otherwise hold both. A hint; no effect where the allocator keeps none.
void ReleaseFreedMemory();

}  // namespace port
