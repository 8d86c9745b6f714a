// Windows paths are UTF-16; the narrow form is port's UTF-8 with lone surrogates kept.
#include "port/fs_path.h"

#include "port/text.h"

namespace port {

std::filesystem::path FsPath(std::string_view path) {
  const std::u16string wide = WidePath(path);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::string FsPathText(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  return NarrowPath(std::u16string(native.begin(), native.end()));
}

}  // namespace port
