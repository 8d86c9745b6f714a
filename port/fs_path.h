// std::filesystem paths from and to the narrow (UTF-8, or the file system's own bytes) text the
// rest of the program carries paths in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace port {

// On Windows a std::filesystem::path built from, or read back as, std::string goes through the
// ANSI code page, so every name outside it comes out wrong; these two go through WidePath and
// NarrowPath instead. On Linux they are the path's bytes as they are.
std::filesystem::path FsPath(std::string_view path);
std::string FsPathText(const std::filesystem::path& path);

}  // namespace port
