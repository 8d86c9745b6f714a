// File copy that never damages what it copies over: CopyFileW writes a sibling of the
// destination, and MoveFileExW puts it in the destination's place once it is complete.
#include "port/copy_file.h"

#include <random>

#include "port/win32/windows_api.h"

namespace port {
namespace {

// The file an entry is, whichever path or hard link names it: its volume and file index.
struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool IdentityOf(const std::wstring& path, FileIdentity& identity) {
  win32::Handle entry(win32::OpenEntry(path, 0, /*follow=*/true));
  BY_HANDLE_FILE_INFORMATION info;
  if (!entry.valid() || !GetFileInformationByHandle(entry.get(), &info)) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"/\\");
  if (separator == std::wstring::npos) return L".";
  return path.substr(0, separator + 1);
}

std::wstring SiblingName(const std::wstring& destination) {
  static std::mt19937_64 generator{std::random_device{}()};
  std::wstring folder = FolderOf(destination);
  if (!win32::IsSeparator(folder.back())) folder.push_back(L'\\');
  return folder + L".sheetmend-copy-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(generator() % 1000000007);
}

// A copy that carries the read-only bit must lose it before it can be deleted.
void RemoveSibling(const std::wstring& path) {
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path.c_str());
}

}  // namespace

bool CopyFile(const std::u16string& source, const std::u16string& destination, bool failIfExists) {
  const std::wstring from = win32::Wide(source);
  const std::wstring to = win32::Wide(destination);
  if (from.empty() || to.empty()) return false;

  // The source as it is read: through a link to its target, and a regular file.
  win32::Handle in(win32::OpenEntry(from, FILE_READ_ATTRIBUTES, /*follow=*/true));
  BY_HANDLE_FILE_INFORMATION sourceInfo;
  if (!in.valid() || !GetFileInformationByHandle(in.get(), &sourceInfo) ||
      (sourceInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return false;
  const FileIdentity sourceIdentity{sourceInfo.dwVolumeSerialNumber, sourceInfo.nFileIndexHigh,
                                    sourceInfo.nFileIndexLow};

  const DWORD existing = GetFileAttributesW(to.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if (failIfExists) return false;
    // The same file by another name: replacing it would lose the source.
    FileIdentity target;
    if (IdentityOf(to, target) && target == sourceIdentity) return false;
    if ((existing & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      if (existing & FILE_ATTRIBUTE_DIRECTORY) return false;
      if (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) return false;
    } else if (existing & FILE_ATTRIBUTE_DIRECTORY) {
      return false;
    }
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }

  std::wstring sibling;
  bool copied = false;
  for (int attempt = 0; attempt < 64 && !copied; ++attempt) {
    sibling = SiblingName(to);
    // The copy takes the source's attribute word (read-only, hidden, system, archive) with it.
    copied = CopyFileW(from.c_str(), sibling.c_str(), /*bFailIfExists=*/TRUE) != 0;
    if (!copied && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  if (!copied) return false;
  // A link as destination is replaced, not followed: the rename swaps the entry itself.
  if (!MoveFileExW(sibling.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    RemoveSibling(sibling);
    return false;
  }
  return true;
}

}  // namespace port
