// Files opened by path and read or written through a handle. Always binary; paths are UTF-16 and
// reach Windows as such; handles are never inherited by programs this one starts. On failure
// errno says why, on Windows too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

namespace port {

// An open file: its descriptor on Linux, its handle on Windows.
using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

// A regular file opened for reading (a link is followed); kNoFile when it cannot be opened or is
// not a regular file. `size`, when given, receives its length.
FileHandle OpenFileForReading(std::u16string_view path, uint64_t* size = nullptr);

// A file created, or emptied, for writing (Linux: `mode` less the umask; Windows: the folder's
// access list); never through a link or other reparse point in its place.
FileHandle CreateFileForWriting(std::u16string_view path, unsigned mode = 0644);

// Up to `length` bytes from `offset`; fewer only at the end of the file or on an error.
size_t ReadFileAt(FileHandle file, uint64_t offset, void* destination, size_t length);

// Up to `length` bytes from the current position; fewer only at the end of the file or on an
// error, which sets `*failed` when given.
size_t ReadFromFile(FileHandle file, void* destination, size_t length, bool* failed = nullptr);

// Writes at the current position; what was written, less than `length` only on an error.
size_t WriteToFile(FileHandle file, const void* data, size_t length);

// Asks the system to start writing `length` bytes from `offset` to disk now, without waiting
// for it: a later flush to disk then finds less left to do. A hint only (nothing on Windows).
void StartWriteback(FileHandle file, uint64_t offset, uint64_t length);

// Makes the file `size` bytes long; bytes added read as zeros and take no disk space where the
// file system keeps holes.
bool SetFileSize(FileHandle file, uint64_t size);

// Moves the position later writes start at.
bool SeekFile(FileHandle file, uint64_t position);

// Moves the position to the end of the file; the file's length, or nullopt.
std::optional<uint64_t> SeekToEnd(FileHandle file);

// The length of an open regular file; nullopt for anything else.
std::optional<uint64_t> OpenFileSize(FileHandle file);

// A new file for reading and writing that no one else can open and that is gone once closed,
// whatever happens to the process (Linux: an unnamed O_TMPFILE in `folder`, else tmpfile(3);
// Windows: a file in `folder`, else in the temporary folder, deleted on close).
FileHandle CreateScratchFile(std::u16string_view folder);

// Sets the file's access and modification times to `secondsSinceEpoch` (UTC).
bool SetModifiedTime(FileHandle file, int64_t secondsSinceEpoch);

// The file's modification time in seconds since 1970 (UTC).
std::optional<int64_t> GetModifiedTime(FileHandle file);

// False when the close reported a failure (a write that did not reach the disk).
bool CloseFile(FileHandle file);

// The size of the regular file at `path` (links followed); nullopt for anything else.
std::optional<uint64_t> RegularFileSize(std::u16string_view path);

// What a path names, as far as reading it is concerned.
enum class FileKind { Regular, Folder, Fifo, Socket, Device, Other };

struct ReadableCheck {
  int error = 0;                      // errno when the path cannot be looked at or opened
  FileKind kind = FileKind::Regular;  // what the path named when looked at
  bool regularWhenOpened = true;      // false when what was opened was no longer a regular file
  uint64_t size = 0;
};

// Whether `path` is a regular file that can be read, judged without waiting: its kind first
// (opening a FIFO waits for a writer, a device may never end), then an open that does not wait
// either and must meet a regular file again (the name may have changed in between). Links are
// followed.
ReadableCheck CheckReadableFile(std::u16string_view path);

// fopen of a UTF-16 path, binary whatever `mode` says.
std::FILE* OpenStdioFile(std::u16string_view path, const char* mode);
// fopen of a path as the file system names it (Linux: its bytes; Windows: its UTF-16).
std::FILE* OpenStdioPath(const std::filesystem::path& path, const char* mode);

}  // namespace port
