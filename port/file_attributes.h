// The attribute word of files and folders. On Windows it is the file system's own word. On Linux
// directory and read-only come from the file system, hidden, system and archive from an extended
// attribute, and a symbolic link reads as a reparse point.
#pragma once

#include <cstdint>
#include <string_view>

namespace port {

constexpr uint32_t FILE_ATTRIBUTE_READONLY = 0x1;
constexpr uint32_t FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr uint32_t FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr uint32_t FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Linux: name of the extended attribute that carries the hidden, system and archive bits (decimal text).
inline constexpr const char* kAttributeXattrName = "user.sheetmend.attributes";

// The attribute word of the entry itself (a link is never followed), or INVALID_FILE_ATTRIBUTES
// when it cannot be read. A regular file that never had its word set reads as archive.
uint32_t GetFileAttributes(std::u16string_view path);

// Sets the word (on Linux read-only clears or restores the owner's write bit, hidden, system and
// archive go to the extended attribute); directory and reparse-point bits are ignored. 0 and
// FILE_ATTRIBUTE_NORMAL clear everything. False when the entry is missing, is a link, or the word
// could not be stored.
bool SetFileAttributes(std::u16string_view path, uint32_t attributes);

// The word of an entry given by its UTF-8 path; shared with the directory search.
uint32_t GetFileAttributesNarrow(const char* path);

}  // namespace port
