// Win32 has no open relative to a folder handle, so each folder is opened by its full path ("\\?\"
// form: no "..", trailing dot or device name is reinterpreted), checked to be a real folder and
// not a reparse point, and kept open without FILE_SHARE_DELETE until the entry's file is open:
// none of them can be renamed away and replaced by a junction while the walk goes on.
#include <memory>
#include <vector>

#include "port/output_tree_steps.h"
#include "port/text.h"
#include "port/win32/windows_api.h"

namespace port::output_tree {
namespace {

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

// Holds every folder from the output folder down to the one reached.
class HeldFolders final : public Folder {
 public:
  HeldFolders(std::wstring path, std::unique_ptr<win32::Handle> root) : m_path(std::move(path)) {
    m_held.push_back(std::move(root));
  }

  // Any failure to open may be a missing folder: Make and the Enter after it tell.
  Entered Enter(const std::string& segment) override {
    const std::wstring path = Below(segment);
    auto next = OpenFolder(path);
    if (!next) return Entered::Missing;
    m_held.push_back(std::move(next));
    m_path = path;
    return Entered::Yes;
  }

  bool Make(const std::string& segment) override {
    return CreateDirectoryW(Below(segment).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
  }

  FileHandle CreateEntryFile(const std::string& segment) override {
    const std::wstring path = Below(segment);
    // A folder is no file to write; a reparse point CreateFileForWriting refuses itself.
    const DWORD existing = GetFileAttributesW(path.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      errno = ELOOP;
      return kNoFile;
    }
    return CreateFileForWriting(win32::Narrow16(path));
  }

 private:
  std::wstring Below(const std::string& segment) const { return m_path + L'\\' + win32::Wide(ToUtf16(segment)); }

  std::wstring m_path;
  std::vector<std::unique_ptr<win32::Handle>> m_held;
};

}  // namespace

std::unique_ptr<Folder> OpenOutputFolder(std::u16string_view outputFolder) {
  std::wstring path;
  if (!RootPath(outputFolder, path)) return nullptr;
  // The output folder itself may be reached through a link, as on Linux.
  auto root = std::make_unique<win32::Handle>(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!root->valid()) return nullptr;
  return std::make_unique<HeldFolders>(std::move(path), std::move(root));
}

}  // namespace port::output_tree
