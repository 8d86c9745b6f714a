// How much memory the system has to give.
#pragma once

#include <cstdint>

namespace port {

// The memory available for new work without swapping, in bytes (Linux: MemAvailable of
// /proc/meminfo; Windows: the available physical memory); 0 when it cannot be read.
uint64_t AvailableMemory();

}  // namespace port
