// The steps of publishing a file on Linux: open(O_EXCL | O_NOFOLLOW), fsync, renameat2.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "port/publish_steps.h"

namespace port::publish {

Created CreateNewFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return Created::Yes;
  }
  return errno == EEXIST ? Created::Exists : Created::Failed;
}

bool SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = ::fsync(fd) == 0;
  int error = errno;
  ::close(fd);
  errno = error;
  return synced;
}

// The atomic rename where the file system has it; else a hard link (the name appears complete,
// the temporary name is dropped after); else, where there are no hard links either, the name is
// first claimed as an empty file and then replaced by the complete one.
PublishResult RenameIfFree(const std::string& temporary, const std::string& destination, int& error) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
    return PublishResult::Published;
  error = errno;
  if (error == EEXIST) return PublishResult::Exists;
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return PublishResult::WriteFailed;
  if (::link(temporary.c_str(), destination.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return PublishResult::Published;
  }
  error = errno;
  if (error == EEXIST) return PublishResult::Exists;
  if (error != EPERM && error != EOPNOTSUPP) return PublishResult::WriteFailed;
  switch (CreateNewFile(destination)) {
    case Created::Exists:
      error = EEXIST;
      return PublishResult::Exists;
    case Created::Failed:
      error = errno;
      return PublishResult::WriteFailed;
    case Created::Yes:
      break;
  }
  if (::rename(temporary.c_str(), destination.c_str()) == 0) return PublishResult::Published;
  error = errno;
  ::unlink(destination.c_str());
  return PublishResult::WriteFailed;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace port::publish
