// Linux paths are bytes on both sides.
#include "port/fs_path.h"

namespace port {

std::filesystem::path FsPath(std::string_view path) { return std::filesystem::path(std::string(path)); }

std::string FsPathText(const std::filesystem::path& path) { return path.string(); }

}  // namespace port
