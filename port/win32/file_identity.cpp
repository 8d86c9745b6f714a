// File identity by GetFileInformationByHandle: volume serial number and file index.
#include "port/file_identity.h"

#include "port/win32/windows_api.h"

namespace port {

// Asks only for attribute access and follows links, so a link and its target give the same volume
// serial number and 64-bit index. On failure errno is set and the result is nullopt.
std::optional<FileIdentity> IdentifyFile(std::u16string_view path) {
  win32::Handle entry(win32::OpenEntry(win32::Wide(path), FILE_READ_ATTRIBUTES, /*follow=*/true));
  BY_HANDLE_FILE_INFORMATION info;
  if (!entry.valid() || !GetFileInformationByHandle(entry.get(), &info)) {
    win32::SetErrnoFromLastError();
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

}  // namespace port
