// Files and folders: DeleteFileW, RemoveDirectoryW and CreateDirectoryW, never through a
// reparse point's target.
#include "port/files.h"

#include "port/win32/windows_api.h"

namespace port {

bool DeleteFile(std::u16string_view path) {
  const std::wstring wide = win32::EntryPath(path);
  if (wide.empty()) return false;
  const DWORD word = GetFileAttributesW(wide.c_str());
  if (word == INVALID_FILE_ATTRIBUTES) return false;
  if (word & FILE_ATTRIBUTE_REPARSE_POINT) {
    // The link goes, what it points to stays: a link to a folder is removed as a folder entry.
    return (word & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str()) != 0 : DeleteFileW(wide.c_str()) != 0;
  }
  if (word & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return false;
  return DeleteFileW(wide.c_str()) != 0;
}

bool RemoveDirectory(std::u16string_view path) {
  const std::wstring wide = win32::EntryPath(path);
  if (wide.empty()) return false;
  const DWORD word = GetFileAttributesW(wide.c_str());
  if (word == INVALID_FILE_ATTRIBUTES || (word & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (word & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return false;
  return RemoveDirectoryW(wide.c_str()) != 0;
}

bool CreateDirectory(std::u16string_view path, mode_t) {
  const std::wstring wide = win32::EntryPath(path);
  return !wide.empty() && CreateDirectoryW(wide.c_str(), nullptr) != 0;
}

bool CanCreateFilesIn(std::u16string_view folder) {
  const std::wstring wide = win32::EntryPath(folder);
  const DWORD word = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
  if (word == INVALID_FILE_ATTRIBUTES) {
    win32::SetErrnoFromLastError();
    return false;
  }
  if ((word & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace port
