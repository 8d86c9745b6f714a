// Finding the folders of runs that died.
#include "port/run_lock.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "port/fs_path.h"
#include "port/remove_tree.h"
#include "port/temp_path.h"
#include "port/text.h"

namespace port {

size_t RemoveStaleRunFolders(std::u16string_view base, std::u16string_view prefix) {
  namespace fs = std::filesystem;
  size_t removed = 0;
  std::error_code error;
  const std::string wanted = ToUtf8(prefix);
  for (fs::directory_iterator it(FsPath(NarrowPath(base)), error), end; !error && it != end; it.increment(error)) {
    const std::string name = FsPathText(it->path().filename());
    if (name.rfind(wanted, 0) != 0) continue;
    const std::u16string folder = WidePath(FsPathText(it->path()));
    // Only a private folder of ours: never another user's, never through a link.
    if (!IsPrivateFolder(folder)) continue;
    if (ProbeRunFolder(folder) != RunLock::Free) continue;
    RemoveTree(folder);
    ++removed;
  }
  return removed;
}

}  // namespace port
