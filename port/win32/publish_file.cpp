// Write once, publish atomically: the content goes to a temporary file in the destination's
// folder (same volume, so the last step is a rename, never a copy), and the final name is given
// by one MoveFileExW that either finds the name free or, with replace, swaps it.
#include "port/publish_file.h"

#include <cerrno>
#include <random>

#include "port/file_attributes.h"
#include "port/text.h"
#include "port/win32/windows_api.h"

namespace port {

namespace {

constexpr wchar_t kTemporaryPrefix[] = L".sheetmend-";
constexpr size_t kRandomLetters = kPublishTemporaryNameLength - (sizeof kTemporaryPrefix / sizeof(wchar_t) - 1);

std::wstring FolderOf(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"/\\");
  if (separator == std::wstring::npos) {
    // "C:name" is relative to the drive's current folder.
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
    return L".";
  }
  if (separator == 0 || (separator == 2 && path[1] == L':')) return path.substr(0, separator + 1);
  return path.substr(0, separator);
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && (win32::IsSeparator(folder.back()) || folder.back() == L':')) return folder + name;
  return folder + L'\\' + name;
}

// Creates a new, empty file under a free temporary name in `folder`. "" when no name could be had
// (errno says why).
std::wstring CreateTemporary(const std::wstring& folder) {
  static const wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";  // names are case-blind here
  thread_local std::mt19937_64 generator{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring name = kTemporaryPrefix;
    for (size_t i = 0; i < kRandomLetters; ++i) name += kLetters[generator() % (sizeof kLetters / sizeof(wchar_t) - 1)];
    name = Join(folder, name);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return name;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      win32::SetErrnoFromLastError();
      return L"";
    }
  }
  errno = EEXIST;
  return L"";
}

// Removes the temporary file and whatever a writer made beside it under its name plus a suffix
// (libzip writes "<name>.XXXXXX" and renames it over <name> at the end). Those names can only be
// ours: the temporary name was free and created exclusively.
void RemoveTemporary(const std::wstring& folder, const std::wstring& temporary) {
  DeleteFileW(temporary.c_str());
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW((temporary + L".*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) DeleteFileW(Join(folder, found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

bool SyncFile(const std::wstring& path) {
  win32::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid() || !FlushFileBuffers(file.get())) {
    win32::SetErrnoFromLastError();
    return false;
  }
  return true;
}

}  // namespace

PublishOutcome PublishFile(const std::string& destination, const std::function<bool(const std::string& temporary)>& write,
                           const PublishOptions& options) {
  PublishOutcome outcome;
  auto stopped = [&] { return options.stop != nullptr && options.stop->load(); };
  if (destination.empty() || destination.back() == '/' || destination.back() == '\\') {
    outcome.error = EISDIR;
    return outcome;
  }
  if (stopped()) {
    outcome.result = PublishResult::Stopped;
    return outcome;
  }
  const std::wstring target = win32::Wide(WidePath(destination));
  const std::wstring folder = FolderOf(target);
  const std::wstring temporary = CreateTemporary(folder);
  if (temporary.empty()) {
    outcome.error = errno;
    return outcome;
  }

  errno = 0;
  bool written = write(NarrowPath(win32::Narrow16(temporary)));
  if (!written) outcome.error = errno;
  if (written && !SyncFile(temporary)) {
    written = false;
    outcome.error = errno;
  }
  if (stopped()) {
    outcome.result = PublishResult::Stopped;
  } else if (written) {
    // A writer may leave its file hidden or read-only; what is published here is a plain file.
    SetFileAttributes(win32::Narrow16(temporary), FILE_ATTRIBUTE_ARCHIVE);
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything has the name, a dangling
    // link included; with it, a link is replaced, never followed.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (options.replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(temporary.c_str(), target.c_str(), flags)) {
      outcome.result = PublishResult::Published;
    } else {
      const DWORD failure = GetLastError();
      win32::SetErrnoFromLastError();
      outcome.error = errno;
      const DWORD existing = GetFileAttributesW(target.c_str());
      const bool isFolder = existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                            (existing & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
      if (options.replace) {
        outcome.result = isFolder ? PublishResult::IsFolder : PublishResult::WriteFailed;
      } else if (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS || existing != INVALID_FILE_ATTRIBUTES) {
        outcome.result = PublishResult::Exists;
        outcome.error = EEXIST;
      } else {
        outcome.result = PublishResult::WriteFailed;
      }
    }
  }
  if (outcome.result != PublishResult::Published) RemoveTemporary(folder, temporary);
  return outcome;
}

}  // namespace port
