// Attribute word emulation on lstat and a user extended attribute.
#include "port/file_attributes.h"

#include <string>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "port/text.h"

namespace port {
namespace {

constexpr uint32_t kStoredBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// "dir/" and "dir" must name the same entry; a trailing separator would make lstat follow a link.
std::string EntryPath(std::u16string_view path) {
  std::string narrow = NarrowPath(path);
  while (narrow.size() > 1 && narrow.back() == '/') narrow.pop_back();
  return narrow;
}

// The stored bits, or -1 when the entry carries no stored word.
int64_t ReadStoredBits(const char* path) {
  char text[16] = {};
  ssize_t length = lgetxattr(path, kAttributeXattrName, text, sizeof(text) - 1);
  if (length <= 0) return -1;
  uint32_t value = 0;
  for (ssize_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    if (value > 0xFFFF) return -1;
  }
  return value & kStoredBits;
}

}  // namespace

uint32_t GetFileAttributesNarrow(const char* path) {
  struct stat info;
  if (lstat(path, &info) != 0) return INVALID_FILE_ATTRIBUTES;
  if (S_ISLNK(info.st_mode)) {
    struct stat target;
    uint32_t word = FILE_ATTRIBUTE_REPARSE_POINT;
    if (stat(path, &target) == 0 && S_ISDIR(target.st_mode)) word |= FILE_ATTRIBUTE_DIRECTORY;
    return word;
  }
  uint32_t word = 0;
  if (S_ISDIR(info.st_mode)) word |= FILE_ATTRIBUTE_DIRECTORY;
  if ((info.st_mode & S_IWUSR) == 0) word |= FILE_ATTRIBUTE_READONLY;
  int64_t stored = ReadStoredBits(path);
  if (stored >= 0) {
    word |= static_cast<uint32_t>(stored);
  } else if (!S_ISDIR(info.st_mode)) {
    word |= FILE_ATTRIBUTE_ARCHIVE;
  }
  // A file with no bit at all reads as "normal", as the original platform reports it.
  if (word == 0) word = FILE_ATTRIBUTE_NORMAL;
  return word;
}

uint32_t GetFileAttributes(std::u16string_view path) {
  return GetFileAttributesNarrow(EntryPath(path).c_str());
}

bool SetFileAttributes(std::u16string_view path, uint32_t attributes) {
  const std::string narrow = EntryPath(path);
  struct stat info;
  if (lstat(narrow.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
  if (attributes == FILE_ATTRIBUTE_NORMAL) attributes = 0;
  const std::string stored = std::to_string(attributes & kStoredBits);
  if (lsetxattr(narrow.c_str(), kAttributeXattrName, stored.data(), stored.size(), 0) != 0) return false;
  mode_t mode = info.st_mode & 07777;
  mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  if (wanted != mode && chmod(narrow.c_str(), wanted) != 0) return false;
  return true;
}

}  // namespace port
