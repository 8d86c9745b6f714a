// Files by descriptor: open(2), pread(2), write(2), ftruncate(2).
#include "port/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "port/text.h"

namespace port {

// Thin wrappers over descriptors, plus a few queries by path. Failure comes back as kNoFile,
// nullopt, false or a short count. ReadFileAt carries its own offset and leaves the file position
// alone, whereas ReadFromFile and WriteToFile start at the position and advance it, so SeekFile
// and SeekToEnd affect them. The transfer loops repeat interrupted calls and carry on after
// partial ones.
FileHandle OpenFileForReading(std::u16string_view path, uint64_t* size) {
  const int fd = open(NarrowPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoFile;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // Set after close, which could change errno itself. A folder opens for reading without error,
    // so the fstat check is what turns it away.
    errno = EINVAL;
    return kNoFile;
  }
  if (size != nullptr) *size = static_cast<uint64_t>(st.st_size);
  return fd;
}

FileHandle CreateFileForWriting(std::u16string_view path, unsigned mode) {
  // The mode counts only when the file is created; an existing one keeps its own and is emptied. A
  // link as the last name makes the open fail.
  const int fd = open(NarrowPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  return fd < 0 ? kNoFile : fd;
}

size_t ReadFileAt(FileHandle file, uint64_t offset, void* destination, size_t length) {
  size_t done = 0;
  char* out = static_cast<char*>(destination);
  while (done < length) {
    const ssize_t got = pread(static_cast<int>(file), out + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop, so a short count alone does not tell them
    // apart.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t ReadFromFile(FileHandle file, void* destination, size_t length, bool* failed) {
  size_t done = 0;
  char* out = static_cast<char*>(destination);
  while (done < length) {
    const ssize_t got = read(static_cast<int>(file), out + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    // Only ever set to true, so the caller must start it at false.
    if (got < 0 && failed != nullptr) *failed = true;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t WriteToFile(FileHandle file, const void* data, size_t length) {
  size_t done = 0;
  const char* in = static_cast<const char*>(data);
  while (done < length) {
    const ssize_t put = write(static_cast<int>(file), in + done, length - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  return done;
}

void StartWriteback(FileHandle file, uint64_t offset, uint64_t length) {
  // Starts writing the range's dirty pages without waiting for them to finish. The result is
  // dropped: this is a hint and gives no promise that data is on disk.
  sync_file_range(static_cast<int>(file), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

bool SetFileSize(FileHandle file, uint64_t size) { return ftruncate(static_cast<int>(file), static_cast<off_t>(size)) == 0; }

std::optional<uint64_t> SeekToEnd(FileHandle file) {
  // This also moves the file position, so a following WriteToFile appends.
  const off_t end = lseek(static_cast<int>(file), 0, SEEK_END);
  if (end < 0) return std::nullopt;
  return static_cast<uint64_t>(end);
}

std::optional<uint64_t> OpenFileSize(FileHandle file) {
  struct stat st {};
  if (fstat(static_cast<int>(file), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

FileHandle CreateScratchFile(std::u16string_view folder) {
  const std::string narrow = folder.empty() ? "." : NarrowPath(folder);
  int fd = open(narrow.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (std::FILE* f = std::tmpfile()) {
      // tmpfile's own descriptor ends with fclose; the duplicate keeps the nameless file alive and
      // is close-on-exec. This fallback does not use `folder`.
      fd = fcntl(fileno(f), F_DUPFD_CLOEXEC, 0);
      std::fclose(f);
    }
  }
  return fd < 0 ? kNoFile : fd;
}

std::optional<int64_t> GetModifiedTime(FileHandle file) {
  struct stat st {};
  if (fstat(static_cast<int>(file), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_mtime);
}

bool SetModifiedTime(FileHandle file, int64_t secondsSinceEpoch) {
  // Sets access and modification time alike, in whole seconds.
  const struct timespec times[2] = {{static_cast<time_t>(secondsSinceEpoch), 0}, {static_cast<time_t>(secondsSinceEpoch), 0}};
  return futimens(static_cast<int>(file), times) == 0;
}

bool SeekFile(FileHandle file, uint64_t position) {
  return lseek(static_cast<int>(file), static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool CloseFile(FileHandle file) { return file == kNoFile || close(static_cast<int>(file)) == 0; }

std::optional<uint64_t> RegularFileSize(std::u16string_view path) {
  struct stat info;
  if (stat(NarrowPath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

ReadableCheck CheckReadableFile(std::u16string_view path) {
  ReadableCheck check;
  const std::string narrow = NarrowPath(path);
  struct stat st {};
  if (::stat(narrow.c_str(), &st) != 0) {
    check.error = errno;
    return check;
  }
  // Sorted out before the open, since opening a fifo or device can block or have effects of its
  // own.
  if (!S_ISREG(st.st_mode)) {
    check.kind = S_ISDIR(st.st_mode)                        ? FileKind::Folder
                 : S_ISFIFO(st.st_mode)                     ? FileKind::Fifo
                 : S_ISSOCK(st.st_mode)                     ? FileKind::Socket
                 : (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ? FileKind::Device
                                                            : FileKind::Other;
    return check;
  }
  check.size = static_cast<uint64_t>(st.st_size);
  // The path may have been replaced since stat: O_NONBLOCK keeps a fifo from hanging the open, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(narrow.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    check.error = errno;
    return check;
  }
  check.regularWhenOpened = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The size of the file really opened takes the place of the one stat saw.
  if (check.regularWhenOpened) check.size = static_cast<uint64_t>(st.st_size);
  ::close(fd);
  return check;
}

std::FILE* OpenStdioFile(std::u16string_view path, const char* mode) { return std::fopen(NarrowPath(path).c_str(), mode); }

std::FILE* OpenStdioPath(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace port
