// Directory search in the style of the original platform: a pattern "folder/" + wildcard, one
// entry (name and attribute word) per step, "." and ".." included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace port {

struct FindData {
  std::u16string name;  // the entry's name, no folder part
  uint32_t attributes = 0;  // as GetFileAttributes reports it: a link is a reparse point, never entered
};

struct FindState;
using FindHandle = FindState*;
constexpr FindHandle INVALID_FIND_HANDLE = nullptr;

// pattern: the folder text (up to and including its last "/") followed by a wildcard of "*" and
// "?" for the names, e.g. "/tmp/work/*". The folder's names are read once when the search starts,
// so entries may be deleted while it is open. INVALID_FIND_HANDLE when the folder cannot be read
// or nothing matches; otherwise data holds the first entry.
FindHandle FindFirstFile(std::u16string_view pattern, FindData& data);

// The next entry into data; false at the end (the handle stays open until FindClose).
bool FindNextFile(FindHandle handle, FindData& data);

void FindClose(FindHandle handle);

}  // namespace port
