// Writing below an output folder without ever leaving it: every folder under it is entered
// from the one above, links not followed, so a link planted inside the output folder (to a
// folder or a file elsewhere) stops the entry instead of redirecting it. Linux opens each folder
// through its parent's descriptor; Windows keeps every folder on the way open, unshared for
// deletion, so none of them can be swapped for a reparse point behind the walk.
#pragma once

#include <string>
#include <string_view>

#include "port/file_io.h"

namespace port {

// `outputFolder` is UTF-16; `entryName` is UTF-8 with '/' between its segments (Windows refuses
// a '\\' or ':' inside a segment, as the file system would misread it).

// Creates the folders of `entryName` ('/'-separated) below `outputFolder`: every segment but the
// last, or every one with includeLast (a folder entry). Existing real folders are entered. False
// when a segment is a link or not a folder, is "..", or cannot be created.
bool CreateEntryFolders(std::u16string_view outputFolder, std::string_view entryName, bool includeLast);

// Opens the file of `entryName` below `outputFolder` for writing, created (Linux: 0644 less the
// umask) or emptied; its folders must exist (CreateEntryFolders). kNoFile when a folder on the way
// or the file itself is a link (Windows: any reparse point), a segment is "..", the name ends in a
// separator or ".", or the open fails.
FileHandle OpenEntryFile(std::u16string_view outputFolder, std::string_view entryName);

}  // namespace port
