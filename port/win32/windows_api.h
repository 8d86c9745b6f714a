// <windows.h> for port's Windows files, included after every header of ours.
// Its macros rename functions (DeleteFile becomes DeleteFileW) and constants
// (FILE_ATTRIBUTE_HIDDEN becomes a number), and port's own functions carry those names. So
// this header comes last, the function macros are removed here, and the W functions are
// always called by their full names.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include <windows.h>

#undef CopyFile
#undef CreateDirectory
#undef DeleteFile
#undef FindFirstFile
#undef FindNextFile
#undef GetFileAttributes
#undef GetTempPath
#undef RemoveDirectory
#undef SetFileAttributes

namespace port::win32 {

// UTF-16 text as the W calls take it (wchar_t is 16 bits wide on Windows).
inline std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
inline std::u16string Narrow16(std::wstring_view text) { return std::u16string(text.begin(), text.end()); }

inline bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// "folder/" and "folder" name the same entry; a trailing separator is dropped except where it is
// the whole root ("C:\", "\").
inline std::wstring EntryPath(std::u16string_view path) {
  std::wstring wide = Wide(path);
  while (wide.size() > 1 && IsSeparator(wide.back())) {
    if (wide.size() == 3 && wide[1] == L':') break;
    wide.pop_back();
  }
  return wide;
}

// errno for the last system error, so callers report failures the same way on both systems.
inline void SetErrnoFromLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      errno = EIO;
  }
}

// Closes a kernel handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : m_handle(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(m_handle);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return m_handle; }
  bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }

 private:
  HANDLE m_handle;
};

// Opens the entry itself for its metadata: no data access, a reparse point is not followed,
// and folders open as well as files.
inline HANDLE OpenEntry(const std::wstring& path, DWORD access = FILE_READ_ATTRIBUTES, bool follow = false) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

}  // namespace port::win32
