// Tree removal over FindFirstFileExW, depth first; a reparse point is removed as itself.
#include "port/remove_tree.h"

#include "port/win32/windows_api.h"

namespace port {
namespace {

void RemoveEntry(const std::wstring& path, DWORD word) {
  if (word & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), word & ~FILE_ATTRIBUTE_READONLY);
  if ((word & FILE_ATTRIBUTE_DIRECTORY) && !(word & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") RemoveEntry(path + L"\\" + name, found.dwFileAttributes);
      } while (FindNextFileW(search, &found));
      ::FindClose(search);
    }
  }
  if (word & FILE_ATTRIBUTE_DIRECTORY)
    RemoveDirectoryW(path.c_str());  // a link to a folder goes as a folder entry, its target stays
  else
    DeleteFileW(path.c_str());
}

}  // namespace

void RemoveTree(std::u16string_view folder) {
  const std::wstring path = win32::EntryPath(folder);
  const DWORD word = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  if (word != INVALID_FILE_ATTRIBUTES) RemoveEntry(path, word);
}

}  // namespace port
