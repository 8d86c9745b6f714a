// Directory search over opendir/readdir with a snapshot of the names.
#include "port/find_file.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fnmatch.h>

#include "port/file_attributes.h"
#include "port/text.h"

namespace port {

struct FindState {
  std::string folder;  // ends with "/" unless empty (the current folder)
  std::vector<std::string> names;
  size_t next = 0;
};

namespace {

// Entries that vanished since the snapshot are passed over: they no longer have a word.
bool Advance(FindState& state, FindData& data) {
  while (state.next < state.names.size()) {
    const std::string& name = state.names[state.next++];
    uint32_t word = GetFileAttributesNarrow((state.folder + name).c_str());
    if (word == INVALID_FILE_ATTRIBUTES) continue;
    data.name = WidePath(name);
    data.attributes = word;
    return true;
  }
  return false;
}

}  // namespace

FindHandle FindFirstFile(std::u16string_view pattern, FindData& data) {
  const std::string narrow = NarrowPath(pattern);
  const size_t slash = narrow.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : narrow.substr(0, slash + 1);
  const std::string wildcard = slash == std::string::npos ? narrow : narrow.substr(slash + 1);
  if (wildcard.empty()) return INVALID_FIND_HANDLE;

  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return INVALID_FIND_HANDLE;
  auto state = std::make_unique<FindState>();
  state->folder = std::move(folder);
  try {
    while (dirent* entry = readdir(dir)) {
      if (fnmatch(wildcard.c_str(), entry->d_name, 0) == 0) state->names.emplace_back(entry->d_name);
    }
  } catch (...) {
    closedir(dir);
    throw;
  }
  closedir(dir);
  if (!Advance(*state, data)) return INVALID_FIND_HANDLE;
  return state.release();
}

bool FindNextFile(FindHandle handle, FindData& data) {
  return handle != INVALID_FIND_HANDLE && Advance(*handle, data);
}

void FindClose(FindHandle handle) { delete handle; }

}  // namespace port
