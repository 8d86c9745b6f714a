// The attribute word as the file system keeps it.
#include "port/file_attributes.h"
#include "port/text.h"

#include "port/win32/windows_api.h"

namespace port {
namespace {

// The bits a caller may set; the others describe what the entry is.
constexpr DWORD kSettableBits =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

uint32_t GetFileAttributes(std::u16string_view path) {
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesW(win32::EntryPath(path).c_str());
}

uint32_t GetFileAttributesNarrow(const char* path) { return GetFileAttributes(WidePath(path)); }

bool SetFileAttributes(std::u16string_view path, uint32_t attributes) {
  const std::wstring wide = win32::EntryPath(path);
  const DWORD current = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
  if (current == INVALID_FILE_ATTRIBUTES || (current & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  DWORD word = attributes & kSettableBits;
  if (word == 0) word = FILE_ATTRIBUTE_NORMAL;
  return SetFileAttributesW(wide.c_str(), word) != 0;
}

}  // namespace port
