// Files and folders: unlink, rmdir and mkdir with the original platform's refusals.
#include "port/files.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "port/text.h"

namespace port {
namespace {

std::string EntryPath(std::u16string_view path) {
  std::string narrow = NarrowPath(path);
  while (narrow.size() > 1 && narrow.back() == '/') narrow.pop_back();
  return narrow;
}

}  // namespace

bool DeleteFile(std::u16string_view path) {
  const std::string narrow = EntryPath(path);
  if (narrow.empty()) return false;
  // The refusals need the folder and read-only bits only, which lstat gives: the bits kept in
  // the extended attribute are not read (emptying a working folder deletes every part).
  struct stat info;
  if (lstat(narrow.c_str(), &info) != 0) return false;
  if (!S_ISLNK(info.st_mode) && (S_ISDIR(info.st_mode) || (info.st_mode & S_IWUSR) == 0)) return false;
  return unlink(narrow.c_str()) == 0;
}

bool RemoveDirectory(std::u16string_view path) {
  const std::string narrow = EntryPath(path);
  struct stat info;
  if (narrow.empty() || lstat(narrow.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  return rmdir(narrow.c_str()) == 0;
}

bool CreateDirectory(std::u16string_view path, mode_t mode) {
  const std::string narrow = EntryPath(path);
  return !narrow.empty() && mkdir(narrow.c_str(), mode) == 0;
}

bool RenameOver(std::u16string_view replacement, std::u16string_view destination) {
  const std::string from = NarrowPath(replacement);
  if (::rename(from.c_str(), NarrowPath(destination).c_str()) == 0) return true;
  const int error = errno;
  unlink(from.c_str());
  errno = error;
  return false;
}

bool CanCreateFilesIn(std::u16string_view folder) { return access(NarrowPath(folder).c_str(), W_OK | X_OK) == 0; }

}  // namespace port
