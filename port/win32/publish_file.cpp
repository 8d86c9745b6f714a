// The steps of publishing a file on Windows: CreateFileW(CREATE_NEW), FlushFileBuffers,
// MoveFileExW.
#include <cerrno>

#include "port/publish_steps.h"
#include "port/text.h"
#include "port/win32/windows_api.h"

namespace port::publish {
namespace {

// Creates an empty file under a name nobody has, flushes a file to disk, moves it to a free
// destination or deletes it. Each step takes a narrow path and closes any handle it opens, so
// nothing stays open from one step to the next.
std::wstring WideName(const std::string& path) { return win32::Wide(WidePath(path)); }

}  // namespace

Created CreateNewFile(const std::string& path) {
  HANDLE file = CreateFileW(WideName(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return Created::Yes;
  }
  if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) return Created::Exists;
  win32::SetErrnoFromLastError();
  return Created::Failed;
}

bool SyncFile(const std::string& path) {
  // FlushFileBuffers needs a handle with write access; a link is opened as itself, not followed.
  win32::Handle file(CreateFileW(WideName(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid() || !FlushFileBuffers(file.get())) {
    win32::SetErrnoFromLastError();
    return false;
  }
  return true;
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when anything has the name, a dangling link
// included.
PublishResult RenameIfFree(const std::string& temporary, const std::string& destination, int& error) {
  const std::wstring target = WideName(destination);
  if (MoveFileExW(WideName(temporary).c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return PublishResult::Published;
  // Kept before the GetFileAttributesW call below, which can overwrite the last error.
  const DWORD failure = GetLastError();
  win32::SetErrnoFromLastError();
  error = errno;
  // Whatever the move reported, an entry found at the destination means the name is taken, so
  // EEXIST replaces the errno value stored above.
  if (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS ||
      GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
    error = EEXIST;
    return PublishResult::Exists;
  }
  return PublishResult::WriteFailed;
}

void RemoveFile(const std::string& path) { DeleteFileW(WideName(path).c_str()); }

}  // namespace port::publish
