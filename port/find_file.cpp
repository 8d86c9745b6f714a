// Directory search over a snapshot of a folder's names; the attribute word is read again at each
// step. Reading the names is the system's part (posix/ and win32/ find_file.cpp).
#include "port/find_file.h"

#include <memory>
#include <vector>

#include "port/file_attributes.h"
#include "port/find_file_steps.h"
#include "port/path_separators.h"
#include "port/text.h"

namespace port {

struct FindState {
  std::u16string folder;  // ends with a separator unless empty (the current folder)
  std::vector<std::u16string> names;
  size_t next = 0;
};

namespace {

// Entries that vanished since the snapshot are passed over (they no longer have a word), and a
// changed word is the current one.
bool Advance(FindState& state, FindData& data) {
  while (state.next < state.names.size()) {
    const std::u16string& name = state.names[state.next++];
    const uint32_t word = GetFileAttributes(state.folder + name);
    if (word == INVALID_FILE_ATTRIBUTES) continue;
    data.name = name;
    data.attributes = word;
    return true;
  }
  return false;
}

}  // namespace

FindHandle FindFirstFile(std::u16string_view pattern, FindData& data) {
  const std::string narrow = NarrowPath(pattern);
  const size_t folderLength = FolderOf(narrow).size();
  const std::u16string wildcard = WidePath(std::string_view(narrow).substr(folderLength));
  if (wildcard.empty()) return INVALID_FIND_HANDLE;
  auto state = std::make_unique<FindState>();
  state->folder = WidePath(std::string_view(narrow).substr(0, folderLength));
  if (!find::ReadNames(state->folder, wildcard, state->names) || !Advance(*state, data)) return INVALID_FIND_HANDLE;
  return state.release();
}

bool FindNextFile(FindHandle handle, FindData& data) {
  return handle != INVALID_FIND_HANDLE && Advance(*handle, data);
}

void FindClose(FindHandle handle) { delete handle; }

}  // namespace port
