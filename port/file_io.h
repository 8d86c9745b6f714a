// Files opened by path and read or written through a handle. Always binary; paths are UTF-16 and
// reach Windows as such; handles are never inherited by programs this one starts. On failure
// errno says why, on Windows too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace port {

// An open file: its descriptor on Linux, its handle on Windows.
using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

// A regular file opened for reading (a link is followed); kNoFile when it cannot be opened or is
// not a regular file. `size`, when given, receives its length.
FileHandle OpenFileForReading(std::u16string_view path, uint64_t* size = nullptr);

// A file created, or emptied, for writing (Linux: mode 0644 less the umask); never through a
// link or other reparse point in its place.
FileHandle CreateFileForWriting(std::u16string_view path);

// Up to `length` bytes from `offset`; fewer only at the end of the file or on an error.
size_t ReadFileAt(FileHandle file, uint64_t offset, void* destination, size_t length);

// Writes at the current position; what was written, less than `length` only on an error.
size_t WriteToFile(FileHandle file, const void* data, size_t length);

// Makes the file `size` bytes long; bytes added read as zeros and take no disk space where the
// file system keeps holes.
bool SetFileSize(FileHandle file, uint64_t size);

// Moves the position later writes start at.
bool SeekFile(FileHandle file, uint64_t position);

// Sets the file's access and modification times to `secondsSinceEpoch` (UTC).
bool SetModifiedTime(FileHandle file, int64_t secondsSinceEpoch);

void CloseFile(FileHandle file);

// The size of the regular file at `path` (links followed); nullopt for anything else.
std::optional<uint64_t> RegularFileSize(std::u16string_view path);

// fopen of a UTF-16 path, binary whatever `mode` says.
std::FILE* OpenStdioFile(std::u16string_view path, const char* mode);

}  // namespace port
