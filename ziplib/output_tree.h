// Writing below an output folder without ever leaving it: every folder under it is entered
// relative to the one above, links not followed, so a link planted inside the output folder
// (to a folder or a file elsewhere) stops the entry instead of redirecting it.
#pragma once

#include <string>
#include <string_view>

namespace cratekit {

// Creates the folders of `entryName` ('/'-separated) below `outputFolder`: every segment but the
// last, or every one with includeLast (a folder entry). Existing real folders are entered. False
// when a segment is a link or not a folder, is "..", or cannot be created.
bool CreateEntryFolders(const std::string& outputFolder, std::string_view entryName, bool includeLast);

// Opens the file of `entryName` below `outputFolder` for writing, created (0644 less the umask)
// or emptied; its folders must exist (CreateEntryFolders). O_WRONLY | O_CREAT | O_TRUNC |
// O_NOFOLLOW | O_CLOEXEC. -1 when a folder on the way or the file itself is a link, a segment is
// "..", the name ends in a separator or ".", or the open fails.
int OpenEntryFile(const std::string& outputFolder, std::string_view entryName);

}  // namespace cratekit
