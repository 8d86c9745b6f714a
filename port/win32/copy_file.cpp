// File copy that never damages what it copies over: CopyFileW writes a sibling of the
// destination, and MoveFileExW puts it in the destination's place once it is complete.
#include "port/copy_file.h"

#include "port/file_identity.h"
#include "port/files.h"
#include "port/path_separators.h"
#include "port/temporary_name.h"
#include "port/text.h"
#include "port/win32/windows_api.h"

namespace port {
namespace {

std::wstring SiblingName(const std::u16string& destination) {
  return win32::Wide(WidePath(std::string(FolderOf(NarrowPath(destination))) + TemporaryName(kTemporaryPrefix)));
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
  const FileIdentity sourceIdentity{sourceInfo.dwVolumeSerialNumber,
                                    (static_cast<uint64_t>(sourceInfo.nFileIndexHigh) << 32) | sourceInfo.nFileIndexLow};

  const DWORD existing = GetFileAttributesW(to.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if (failIfExists) return false;
    // The same file by another name: replacing it would lose the source.
    const std::optional<FileIdentity> target = IdentifyFile(destination);
    if (target && target->SameFileAs(sourceIdentity)) return false;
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
    sibling = SiblingName(destination);
    // The copy takes the source's attribute word (read-only, hidden, system, archive) with it.
    copied = CopyFileW(from.c_str(), sibling.c_str(), /*bFailIfExists=*/TRUE) != 0;
    if (!copied && GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  if (!copied) return false;
  // A link as destination is replaced, not followed: the rename swaps the entry itself.
  return RenameOver(win32::Narrow16(sibling), destination);
}

}  // namespace port
