// Available memory from GlobalMemoryStatusEx.
#include "port/memory.h"

#include <malloc.h>

#include "port/win32/windows_api.h"

namespace port {

// Reads the free physical memory in bytes, 0 when the query fails, and returns unused heap to the
// system.
uint64_t AvailableMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}

void ReleaseFreedMemory() { _heapmin(); }

}  // namespace port
