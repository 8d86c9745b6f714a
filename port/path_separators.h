// The characters that separate a path's folders, and the folder part of a path.
#pragma once

#include <string_view>

namespace port {

// Separators of a path in a file name: "/" on Linux, where a backslash is a name's character;
// "/" and "\" on Windows.
#ifdef _WIN32
inline constexpr const char* kPathSeparators = "/\\";
#else
inline constexpr const char* kPathSeparators = "/";
#endif

// The folder a file system path names its entry in, as a prefix of the path: up to and including
// its last separator, so that folder + name is a sibling's path; "" for a bare name (the current
// folder). On Windows "C:name" lies in "C:", the drive's current folder. Package part names are
// not file system paths: their folder is xml::PartFolder's.
inline std::string_view FolderOf(std::string_view path) {
  const size_t separator = path.find_last_of(kPathSeparators);
  if (separator != std::string_view::npos) return path.substr(0, separator + 1);
#ifdef _WIN32
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
#endif
  return {};
}

}  // namespace port
