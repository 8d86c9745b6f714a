// The characters that separate a path's folders.
#pragma once

namespace port {

// Separators of a path in a file name: "/" on Linux, where a backslash is a name's character;
// "/" and "\" on Windows.
#ifdef _WIN32
inline constexpr const char* kPathSeparators = "/\\";
#else
inline constexpr const char* kPathSeparators = "/";
#endif

}  // namespace port
