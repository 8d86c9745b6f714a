// File copy that never damages what it copies over: the copy goes to a temporary file in the
// destination's folder and replaces the destination only once it is complete.
#include "port/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "port/file_attributes.h"
#include "port/files.h"
#include "port/path_separators.h"
#include "port/temporary_name.h"
#include "port/text.h"

namespace port {

namespace {

// Copies a regular file by filling a new file beside the destination, flushing it to disk and
// renaming it into place, so a copy that fails midway leaves the old destination whole. CopyFile
// first checks both ends, then CreateSibling opens the temporary and CopyContent moves the bytes.
// Fd owns each descriptor and closes it on any return; attributes go on by path after the close
// and before the rename.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  // Tells the caller whether the close worked, which the destructor cannot. The member is cleared
  // first, so the number is not closed a second time, when it may already belong to another file.
  bool Close() {
    int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int m_fd;
};

// A write may take only part of the buffer, so this goes on from where it stopped: of 100 bytes
// with 60 taken, the next call offers the last 40.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool CopyContent(int from, int to) {
  std::vector<char> buffer(1 << 18);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, buffer.data(), static_cast<size_t>(n))) return false;
  }
}

// Opens a new, empty file beside `destination`; mode 0666 less the umask, as a plain
// created file gets.
int CreateSibling(const std::string& destination, std::string& name) {
  const std::string folder(FolderOf(destination));
  for (int attempt = 0; attempt < 64; ++attempt) {
    name = folder + TemporaryName(kTemporaryPrefix);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    // With O_EXCL a name already in use gives EEXIST, and only that is worth another name; any
    // other error would come back each time.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool CopyFile(const std::u16string& source, const std::u16string& destination, bool failIfExists) {
  std::string from = NarrowPath(source);
  std::string to = NarrowPath(destination);
  if (from.empty() || to.empty()) return false;

  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat sourceStat;
  if (in.get() < 0 || ::fstat(in.get(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) return false;

  struct stat destinationStat;
  if (::lstat(to.c_str(), &destinationStat) == 0) {
    if (failIfExists) return false;
    // The same file by another name: opening it for the copy would empty the source.
    struct stat target;
    if (::stat(to.c_str(), &target) == 0 && target.st_dev == sourceStat.st_dev && target.st_ino == sourceStat.st_ino)
      return false;
    if (S_ISDIR(destinationStat.st_mode)) return false;
    // A link passes without these checks because the rename replaces the link itself and leaves
    // its target alone.
    if (!S_ISLNK(destinationStat.st_mode)) {
      if (!S_ISREG(destinationStat.st_mode)) return false;
      uint32_t existing = GetFileAttributes(destination);
      if (existing != INVALID_FILE_ATTRIBUTES && (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)) != 0)
        return false;
    }
  } else if (errno != ENOENT) {
    return false;
  }

  std::string temporary;
  Fd out(CreateSibling(to, temporary));
  if (out.get() < 0) return false;
  bool written = CopyContent(in.get(), out.get()) && ::fsync(out.get()) == 0;
  // Close stands first so that it runs even when the copy failed; a late write error it reports
  // also counts as failure.
  written = out.Close() && written;
  if (written) {
    uint32_t attributes = GetFileAttributes(source);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      attributes &= FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
      SetFileAttributes(WidePath(temporary), attributes);
    }
    return RenameOver(WidePath(temporary), destination);
  }
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace port
