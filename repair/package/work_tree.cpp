// Folder walks: listing the working folder, emptying it, sweeping archived files.
#include "repair/package/work_tree.h"


#include "port/file_attributes.h"
#include "port/files.h"
#include "port/find_file.h"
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

void COfficeFile::ListFiles(std::u16string folder, std::u16string prefix) {
  if (!NameFolder(folder)) return;
  port::FindData entry;
  SearchCloser search{port::FindFirstFile(folder + u"*", entry)};
  if (search.handle == port::INVALID_FIND_HANDLE) return;
  do {
    if (IsDotEntry(entry.name)) continue;
    m_fileList.push_back(prefix + entry.name);
    if (IsWalkableFolder(entry.attributes)) ListFiles(folder + entry.name + u"/", prefix + entry.name + u"/");
  } while (port::FindNextFile(search.handle, entry));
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
