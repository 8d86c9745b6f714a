// The system's side of publishing a file (port/publish_file.cpp holds the protocol): the few
// steps whose calls differ between Linux and Windows. Paths are narrow (port/text.h), as the
// protocol's caller gives them.
#pragma once

#include <string>

#include "port/publish_file.h"

namespace port::publish {

enum class Created { Yes, Exists, Failed };

// Creates `path` as a new, empty file, never through a link in its place (Linux: mode 0666 less
// the umask). Exists when anything has the name; Failed with errno otherwise.
Created CreateNewFile(const std::string& path);

// Flushes the file's content to disk; false with errno.
bool SyncFile(const std::string& path);

// Gives `temporary` the name `destination` only if nothing is there, in one step: Published,
// Exists, or WriteFailed with `error`.
PublishResult RenameIfFree(const std::string& temporary, const std::string& destination, int& error);

// Removes one file the protocol made (what its writer may have left read-only included).
void RemoveFile(const std::string& path);

}  // namespace port::publish
