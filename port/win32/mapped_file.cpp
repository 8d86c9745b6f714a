// A read-only view of a file mapping; pages passed are taken out of the working set.
#include "port/mapped_file.h"

#include <algorithm>

#include "port/win32/windows_api.h"

namespace port {

MappedFile::MappedFile(std::u16string_view path) {
  win32::Handle file(CreateFileW(win32::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER size{};
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 ||
      static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX)
    return;
  // The mapping object may close at once: the view keeps what it needs.
  win32::Handle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping.valid()) return;
  void* base = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (base == nullptr) return;
  m_base = static_cast<const char*>(base);
  m_size = static_cast<size_t>(size.QuadPart);
}

MappedFile::~MappedFile() {
  if (m_base) UnmapViewOfFile(m_base);
}

void MappedFile::Release(size_t offset) const {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  const size_t end = std::min(offset, m_size) / page * page;
  // Unlocking pages that are not locked takes them out of the working set (documented).
  if (end) VirtualUnlock(const_cast<char*>(m_base), end);
}

}  // namespace port
