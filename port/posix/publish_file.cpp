// Write once, publish atomically: the content goes to a temporary file in the destination's
// folder (same file system, so the last step is a rename, never a copy), and the final name is
// given in one system call that either finds the name free or, with replace, swaps it.
#include "port/publish_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "port/file_attributes.h"
#include "port/text.h"

namespace port {

namespace {

constexpr char kTemporaryPrefix[] = ".sheetmend-";
constexpr size_t kRandomLetters = kPublishTemporaryNameLength - (sizeof kTemporaryPrefix - 1);

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates a new, empty file under a free temporary name in `folder`; mode 0666 less the umask,
// as any new file gets. "" when no name could be had (errno says why).
std::string CreateTemporary(const std::string& folder) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = folder + "/" + kTemporaryPrefix;
    for (size_t i = 0; i < kRandomLetters; ++i) name += kLetters[generator() % (sizeof kLetters - 1)];
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    if (errno != EEXIST) return "";
  }
  errno = EEXIST;
  return "";
}

// Removes the temporary file and whatever a writer made beside it under its name plus a suffix
// (libzip writes "<name>.XXXXXX" and renames it over <name> at the end; a failed close removes
// it, an interrupted one may not). Those names can only be ours: the temporary name was free
// and created exclusively.
void RemoveTemporary(const std::string& folder, const std::string& temporary) {
  ::unlink(temporary.c_str());
  std::string name = temporary.substr(temporary.find_last_of('/') + 1) + ".";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, name.c_str(), name.size()) == 0)
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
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

// Gives `temporary` the name `destination` only if nothing is there. The atomic rename where
// the file system has it; else a hard link (the name appears complete, the temporary name is
// dropped after); else, where there are no hard links either, the name is first claimed as an
// empty file and then replaced by the complete one.
PublishResult PublishNew(const std::string& temporary, const std::string& destination, int& error) {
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
  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return error == EEXIST ? PublishResult::Exists : PublishResult::WriteFailed;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), destination.c_str()) == 0) return PublishResult::Published;
  error = errno;
  ::unlink(destination.c_str());
  return PublishResult::WriteFailed;
}

}  // namespace

PublishOutcome PublishFile(const std::string& destination, const std::function<bool(const std::string& temporary)>& write,
                           const PublishOptions& options) {
  PublishOutcome outcome;
  auto stopped = [&] { return options.stop != nullptr && options.stop->load(); };
  if (destination.empty() || destination.back() == '/') {
    outcome.error = EISDIR;
    return outcome;
  }
  if (stopped()) {
    outcome.result = PublishResult::Stopped;
    return outcome;
  }
  const std::string folder = FolderOf(destination);
  const std::string temporary = CreateTemporary(folder);
  if (temporary.empty()) {
    outcome.error = errno;
    return outcome;
  }

  errno = 0;
  bool written = write(temporary);
  if (!written) outcome.error = errno;
  if (written && !SyncFile(temporary)) {
    written = false;
    outcome.error = errno;
  }
  if (stopped()) {
    outcome.result = PublishResult::Stopped;
  } else if (written) {
    // A writer may leave its file hidden or read-only (the window's packing hides its package
    // until the user saves it); what is published here is a plain file.
    SetFileAttributes(WidePath(temporary), FILE_ATTRIBUTE_ARCHIVE);
    if (options.replace) {
      if (::rename(temporary.c_str(), destination.c_str()) == 0) {
        outcome.result = PublishResult::Published;
      } else {
        outcome.error = errno;
        outcome.result = (outcome.error == EISDIR || outcome.error == ENOTEMPTY) ? PublishResult::IsFolder
                                                                                  : PublishResult::WriteFailed;
      }
    } else {
      outcome.result = PublishNew(temporary, destination, outcome.error);
    }
  }
  if (outcome.result != PublishResult::Published) RemoveTemporary(folder, temporary);
  return outcome;
}

}  // namespace port
