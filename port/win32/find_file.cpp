// Directory search over FindFirstFileExW with a snapshot of the names.
#include "port/find_file.h"

#include <memory>
#include <vector>

#include "port/win32/windows_api.h"

namespace port {

struct FindState {
  std::wstring folder;  // ends with a separator unless empty (the current folder)
  std::vector<std::wstring> names;
  size_t next = 0;
};

namespace {

// The word is read again at each step, as on Linux: entries that vanished since the snapshot
// are passed over, and a changed word is the current one.
bool Advance(FindState& state, FindData& data) {
  while (state.next < state.names.size()) {
    const std::wstring& name = state.names[state.next++];
    const DWORD word = GetFileAttributesW((state.folder + name).c_str());
    if (word == INVALID_FILE_ATTRIBUTES) continue;
    data.name = win32::Narrow16(name);
    data.attributes = word;
    return true;
  }
  return false;
}

// The system's search closes when the snapshot is taken, on every path out.
struct SearchCloser {
  HANDLE handle;
  ~SearchCloser() { ::FindClose(handle); }
};

}  // namespace

FindHandle FindFirstFile(std::u16string_view pattern, FindData& data) {
  const std::wstring wide = win32::Wide(pattern);
  const size_t separator = wide.find_last_of(L"/\\");
  std::wstring folder = separator == std::wstring::npos ? std::wstring() : wide.substr(0, separator + 1);
  if (separator + 1 == wide.size()) return INVALID_FIND_HANDLE;  // no wildcard

  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return INVALID_FIND_HANDLE;
  auto state = std::make_unique<FindState>();
  state->folder = std::move(folder);
  {
    SearchCloser closer{search};
    do {
      state->names.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
  }
  if (!Advance(*state, data)) return INVALID_FIND_HANDLE;
  return state.release();
}

bool FindNextFile(FindHandle handle, FindData& data) {
  return handle != INVALID_FIND_HANDLE && Advance(*handle, data);
}

void FindClose(FindHandle handle) { delete handle; }

}  // namespace port
