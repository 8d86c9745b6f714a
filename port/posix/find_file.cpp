// A folder's names over opendir/readdir, matched by fnmatch.
#include <dirent.h>
#include <fnmatch.h>

#include "port/find_file_steps.h"
#include "port/text.h"

namespace port::find {

// Appends the folder's matching names to `names`, keeping what it holds, and answers false only
// when the folder cannot be opened; "*" also matches "." and "..".
bool ReadNames(const std::u16string& folder, const std::u16string& wildcard, std::vector<std::u16string>& names) {
  const std::string narrowFolder = NarrowPath(folder);
  const std::string pattern = NarrowPath(wildcard);
  DIR* dir = opendir(narrowFolder.empty() ? "." : narrowFolder.c_str());
  if (dir == nullptr) return false;
  try {
    while (dirent* entry = readdir(dir)) {
      if (fnmatch(pattern.c_str(), entry->d_name, 0) == 0) names.push_back(WidePath(entry->d_name));
    }
  } catch (...) {
    // Converting or storing a name can throw, and the folder stream has no owner to close it.
    closedir(dir);
    throw;
  }
  closedir(dir);
  return true;
}

}  // namespace port::find
