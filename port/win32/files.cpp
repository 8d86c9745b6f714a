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

bool RenameOver(std::u16string_view replacement, std::u16string_view destination) {
  const std::wstring from = win32::Wide(replacement);
  if (MoveFileExW(from.c_str(), win32::Wide(destination).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  win32::SetErrnoFromLastError();
  const int error = errno;
  // A replacement that carries the read-only bit (a copy of a read-only file) must lose it first.
  SetFileAttributesW(from.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(from.c_str());
  errno = error;
  return false;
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
