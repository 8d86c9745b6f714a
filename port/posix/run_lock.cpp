// Run folder locks on flock(2): the lock goes away with the process that holds it.
#include "port/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "port/text.h"

namespace port {
namespace {

constexpr const char* kLockName = "run.lock";

std::string LockPath(std::u16string_view folder) {
  std::string path = NarrowPath(folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path + kLockName;
}

int TryLock(int fd) {
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

int g_heldLock = -1;  // the lock of this process's own run folder, open on purpose

}  // namespace

bool LockRunFolder(std::u16string_view folder) {
  const int fd = open(LockPath(folder).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (TryLock(fd) != 0) {
    close(fd);
    return false;
  }
  if (g_heldLock >= 0) close(g_heldLock);
  g_heldLock = fd;
  return true;
}

void ReleaseRunFolder() {
  if (g_heldLock < 0) return;
  close(g_heldLock);
  g_heldLock = -1;
}

RunLock ProbeRunFolder(std::u16string_view folder) {
  const int fd = open(LockPath(folder).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? RunLock::Missing : RunLock::Held;
  const bool free = TryLock(fd) == 0;
  close(fd);
  return free ? RunLock::Free : RunLock::Held;
}

}  // namespace port
