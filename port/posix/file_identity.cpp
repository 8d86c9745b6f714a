// File identity by stat(2): device and inode.
#include "port/file_identity.h"

#include <sys/stat.h>

#include "port/text.h"

namespace port {

std::optional<FileIdentity> IdentifyFile(std::u16string_view path) {
  struct stat info;
  if (stat(NarrowPath(path).c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), S_ISDIR(info.st_mode)};
}

}  // namespace port
