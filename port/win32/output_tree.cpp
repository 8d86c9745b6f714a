// Folder by folder from the output folder down. Win32 has no open relative to a folder handle,
// so each folder is opened by its full path ("\\?\" form: no "..", trailing dot or device name is
// reinterpreted), checked to be a real folder and not a reparse point, and kept open without
// FILE_SHARE_DELETE until the entry's file is open: none of them can be renamed away and
// replaced by a junction while the walk goes on.
#include "port/output_tree.h"

#include <memory>
#include <vector>

#include "port/text.h"
#include "port/win32/windows_api.h"

namespace port {
namespace {

// The segments of a name, empty ones and "." left out; false for "..", or for a segment the
// Windows file system would read as more than one name (a '\' separator, a ':' stream).
bool Segments(std::string_view name, std::vector<std::wstring>& segments) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    if (segment == ".." || segment.find_first_of("\\:") != std::string_view::npos) return false;
    if (!segment.empty() && segment != ".") segments.push_back(win32::Wide(ToUtf16(segment)));
    start = end + 1;
  }
  return true;
}

// The output folder as an absolute "\\?\" path, without a trailing separator.
bool RootPath(std::u16string_view outputFolder, std::wstring& root) {
  std::wstring folder = win32::EntryPath(outputFolder.empty() ? u"." : outputFolder);
  for (wchar_t& c : folder)
    if (c == L'/') c = L'\\';
  if (folder.rfind(L"\\\\?\\", 0) != 0) {
    const DWORD needed = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return false;
    std::wstring full(needed, L'\0');
    const DWORD got = GetFullPathNameW(folder.c_str(), needed, full.data(), nullptr);
    if (got == 0 || got >= needed) return false;
    full.resize(got);
    folder = full.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
  }
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  root = folder;
  return true;
}

// A real folder (not a reparse point) opened and held; invalid otherwise.
std::unique_ptr<win32::Handle> OpenFolder(const std::wstring& path) {
  auto folder = std::make_unique<win32::Handle>(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                            nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!folder->valid() || !GetFileInformationByHandle(folder->get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return nullptr;
  return folder;
}

// Walks (and with `create`, makes) the first `count` segments below the output folder, holding
// every folder reached in `held`; the path of the last one, or nothing.
bool EnterFolders(std::u16string_view outputFolder, const std::vector<std::wstring>& segments, size_t count, bool create,
                  std::vector<std::unique_ptr<win32::Handle>>& held, std::wstring& path) {
  if (!RootPath(outputFolder, path)) return false;
  // The output folder itself may be reached through a link, as on Linux.
  auto root = std::make_unique<win32::Handle>(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!root->valid()) return false;
  held.push_back(std::move(root));
  for (size_t i = 0; i < count; ++i) {
    path += L'\\';
    path += segments[i];
    auto next = OpenFolder(path);
    if (!next && create) {
      // Made by someone else in between is as good as made here; a reparse point made in
      // between is refused by the open that follows.
      if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
      next = OpenFolder(path);
    }
    if (!next) return false;
    held.push_back(std::move(next));
  }
  return true;
}

}  // namespace

bool CreateEntryFolders(std::u16string_view outputFolder, std::string_view entryName, bool includeLast) {
  std::vector<std::wstring> segments;
  if (!Segments(entryName, segments)) return false;
  const bool endsInSeparator = !entryName.empty() && entryName.back() == '/';
  size_t count = segments.size();
  if (!includeLast && !endsInSeparator && count > 0) --count;
  std::vector<std::unique_ptr<win32::Handle>> held;
  std::wstring path;
  return EnterFolders(outputFolder, segments, count, true, held, path);
}

FileHandle OpenEntryFile(std::u16string_view outputFolder, std::string_view entryName) {
  const size_t slash = entryName.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? entryName : entryName.substr(slash + 1);
  std::vector<std::wstring> segments;
  if (last.empty() || last == "." || !Segments(entryName, segments)) return kNoFile;
  std::vector<std::unique_ptr<win32::Handle>> held;
  std::wstring path;
  if (!EnterFolders(outputFolder, segments, segments.size() - 1, false, held, path)) return kNoFile;
  path += L'\\';
  path += segments.back();
  // CREATE_ALWAYS through a reparse point would write to its target; an existing one refuses.
  const DWORD existing = GetFileAttributesW(path.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    errno = ELOOP;
    return kNoFile;
  }
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    win32::SetErrnoFromLastError();
    return kNoFile;
  }
  return reinterpret_cast<FileHandle>(file);
}

}  // namespace port
