// Folder walks: listing the working folder, emptying it, sweeping archived files.
#include "repair/package/work_tree.h"

#include <filesystem>
#include <system_error>

#include "port/file_attributes.h"
#include "port/files.h"
#include "port/find_file.h"
#include "port/fs_path.h"
#include "port/text.h"
#include "repair/package/office_file.h"

namespace {

// A walk never starts on a link: the folder text's last component is looked at itself.
bool IsLinkedFolder(const std::u16string& folder) {
  const uint32_t word = port::GetFileAttributes(folder);
  return word != port::INVALID_FILE_ATTRIBUTES && (word & port::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The wildcard and the names are appended to the folder text directly: without a trailing
// separator the search would run in the parent and the deletions would hit its neighbours, and
// an empty text would name wherever the program runs. False when there is nothing to walk.
bool NameFolder(std::u16string& folder) {
  if (folder.empty()) return false;
  if (folder.back() != u'/') folder.push_back(u'/');
  return !IsLinkedFolder(folder);
}

bool IsDotEntry(const std::u16string& name) { return name == u"." || name == u".."; }

// Closes a directory search however the walk over it ends, exceptions included.
struct SearchCloser {
  port::FindHandle handle;
  explicit SearchCloser(port::FindHandle h) : handle(h) {}
  SearchCloser(const SearchCloser&) = delete;
  SearchCloser& operator=(const SearchCloser&) = delete;
  ~SearchCloser() {
    if (handle != port::INVALID_FIND_HANDLE) port::FindClose(handle);
  }
};

}  // namespace

bool IsWalkableFolder(uint32_t attributes) {
  return attributes == port::FILE_ATTRIBUTE_DIRECTORY ||
         attributes == (port::FILE_ATTRIBUTE_DIRECTORY | port::FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
}

namespace {

void WalkBelow(std::u16string folder, const std::u16string& prefix,
               const std::function<bool(const std::u16string&, uint32_t)>& visit) {
  if (!NameFolder(folder)) return;
  port::FindData entry;
  SearchCloser search{port::FindFirstFile(folder + u"*", entry)};
  if (search.handle == port::INVALID_FIND_HANDLE) return;
  do {
    if (IsDotEntry(entry.name)) continue;
    if (visit(prefix + entry.name, entry.attributes))
      WalkBelow(folder + entry.name + u"/", prefix + entry.name + u"/", visit);
  } while (port::FindNextFile(search.handle, entry));
}

}  // namespace

void WalkFolder(std::u16string folder, const std::function<bool(const std::u16string&, uint32_t)>& visit) {
  WalkBelow(std::move(folder), u"", visit);
}

void VisitPartFiles(const std::u16string& folder, const std::function<void(const std::u16string& relative)>& visit) {
  const std::u16string root = folder.empty() || folder.back() == u'/' ? folder : folder + u"/";
  WalkFolder(root, [&](const std::u16string& relative, uint32_t attributes) {
    if ((attributes & port::FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
    if ((attributes & port::FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    // Only regular files: the word does not tell a pipe or a device from a file.
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(port::FsPath(port::NarrowPath(root + relative)), ec)))
      visit(relative);
    return false;
  });
}

std::set<std::string> ListPartFiles(const std::u16string& folder) {
  std::set<std::string> parts;
  VisitPartFiles(folder, [&](const std::u16string& relative) { parts.insert(port::NarrowPath(relative)); });
  return parts;
}

void COfficeFile::ListFiles(std::u16string folder, std::u16string prefix) {
  WalkFolder(std::move(folder), [&](const std::u16string& relative, uint32_t attributes) {
    m_fileList.push_back(prefix + relative);
    return IsWalkableFolder(attributes);
  });
}

void DeleteFolderContents(std::u16string folder) {
  if (!NameFolder(folder)) return;
  port::FindData entry;
  SearchCloser search{port::FindFirstFile(folder + u"*", entry)};
  if (search.handle == port::INVALID_FIND_HANDLE) return;
  do {
    if (IsDotEntry(entry.name)) continue;
    if (!IsWalkableFolder(entry.attributes)) {
      port::DeleteFile(folder + entry.name);
    } else {
      DeleteFolderContents(folder + entry.name + u"/");
      port::RemoveDirectory(folder + entry.name + u"/");
    }
  } while (port::FindNextFile(search.handle, entry));
}

void DeleteArchivedFiles(std::u16string folder, const std::function<bool(const std::u16string&)>& selected) {
  if (!NameFolder(folder)) return;
  port::FindData entry;
  SearchCloser search{port::FindFirstFile(folder + u"*", entry)};
  if (search.handle == port::INVALID_FIND_HANDLE) return;
  do {
    if (!(entry.attributes & port::FILE_ATTRIBUTE_ARCHIVE)) continue;
    if (!selected || selected(entry.name)) port::DeleteFile(folder + entry.name);
  } while (port::FindNextFile(search.handle, entry));
}
