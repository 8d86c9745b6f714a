// Copying one file to another path, with the attribute word.
#pragma once

#include <string>

namespace port {

// Copies `source` to `destination`. The copy is written beside the destination under a
// temporary name and renamed over it at the end, so a failed copy leaves an existing
// destination as it was. Fails (false) when:
//  - the source is not a readable regular file;
//  - the destination exists and failIfExists is set, or it is read-only or hidden (as the
//    original platform refuses), or it is not a regular file;
//  - source and destination are the same file, by any path or hard link.
// The copy carries the source's attribute word (read-only, hidden, system, archive).
bool CopyFile(const std::u16string& source, const std::u16string& destination, bool failIfExists);

}  // namespace port
