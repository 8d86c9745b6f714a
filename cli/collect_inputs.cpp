// The inputs below a folder.
#include "collect_inputs.h"

#include <algorithm>
#include <system_error>

#include "port/fs_path.h"
#include "repair/package/package_kind.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

// The same folder by any path: compared by device and inode, so a link or another spelling of
// the output folder does not get walked.
bool SameFolder(const fs::path& a, const fs::path& b) {
  if (b.empty()) return false;
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

}  // namespace

bool IsOfficeFileName(const std::string& name) {
  if (name.rfind("~$", 0) == 0) return false;
  const PackageExtension* member = FindPackageExtension(name);
  return member != nullptr && name.size() > member->extension.size() + 1;
}

InputCollection CollectInputs(const fs::path& folder, const fs::path& skip) {
  InputCollection collection;
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    collection.problems.push_back(port::FsPathText(folder) + ": " + (error ? error.message() : "not a folder"));
    return collection;
  }
  // Folders still to read, as paths below `folder`. One folder is open at a time, so a deep tree
  // costs memory for names, not file descriptors.
  std::vector<fs::path> pending = {fs::path()};
  while (!pending.empty()) {
    const fs::path relativeFolder = pending.back();
    pending.pop_back();
    const fs::path here = relativeFolder.empty() ? folder : folder / relativeFolder;
    fs::directory_iterator entries(here, error);
    if (error) {
      collection.problems.push_back(port::FsPathText(here) + ": " + error.message());
      continue;
    }
    // increment(error) rather than a range-for: a folder that fails half-way must not throw.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      const fs::directory_entry& entry = *entries;
      std::error_code statusError;
      // symlink_status: a link is never followed, whether it points at a file or a folder.
      const fs::file_status status = entry.symlink_status(statusError);
      if (statusError) continue;  // gone since the folder was read
      const fs::path relative = relativeFolder / entry.path().filename();
      if (fs::is_directory(status)) {
        if (!SameFolder(entry.path(), skip)) pending.push_back(relative);
      } else if (fs::is_regular_file(status) && IsOfficeFileName(port::FsPathText(entry.path().filename()))) {
        collection.inputs.push_back({folder / relative, relative});
      }
    }
    if (error) collection.problems.push_back(port::FsPathText(here) + ": " + error.message());
  }
  std::sort(collection.inputs.begin(), collection.inputs.end(),
            [](const CollectedInput& a, const CollectedInput& b) { return a.relative.native() < b.relative.native(); });
  return collection;
}

}  // namespace cli
