// Named mutex on flock(2): the lock goes away with the process that holds it.
#include "port/mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "port/text.h"

namespace port {

namespace {

// A folder another user could write to would let them plant or hold the lock.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0077) == 0;
}

std::string RuntimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    std::string folder = runtime;
    if (IsPrivateFolder(folder)) return folder;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  std::string folder = base + "/sheetmend-runtime-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  return IsPrivateFolder(folder) ? folder : "";
}

// Mutex names may hold characters that a file name cannot.
std::string LockFileName(std::u16string_view name) {
  std::string file = ToUtf8(name);
  for (char& c : file) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  if (file.empty() || file == "." || file == "..") file = "_" + file;
  return file + ".lock";
}

}  // namespace

std::string NamedMutexPath(std::u16string_view name) {
  std::string folder = RuntimeFolder();
  if (folder.empty()) return "";
  return folder + "/" + LockFileName(name);
}

MutexProbe CreateNamedMutex(std::u16string_view name) {
  std::string path = NamedMutexPath(name);
  if (path.empty()) return MutexProbe::Failed;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return MutexProbe::Failed;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return MutexProbe::Created;  // fd stays open on purpose: it is the lock
  int error = errno;
  close(fd);
  return error == EWOULDBLOCK ? MutexProbe::AlreadyExists : MutexProbe::Failed;
}

}  // namespace port
