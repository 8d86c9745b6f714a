// Deleting and creating files and folders with the results the repair engine relies on.
#pragma once

#include <string_view>
#include <sys/types.h>

namespace port {

// Removes a file or a symbolic link (never what it points to). Refuses a folder, and a file whose
// attribute word is read-only, as the original platform does. False when nothing was removed.
bool DeleteFile(std::u16string_view path);

// Removes an empty folder ("folder/" and "folder" alike). Refuses a link to a folder.
bool RemoveDirectory(std::u16string_view path);

// Creates one folder level; false when it exists already or the parent is missing. `mode` is the
// Linux permission word; a Windows folder takes its parent's access list.
bool CreateDirectory(std::u16string_view path, mode_t mode = 0777);

// Puts the file `replacement` in the place of `destination` in one rename, over whatever file
// is there (a link there is replaced, never followed). When that fails the replacement is
// removed and errno says why.
bool RenameOver(std::u16string_view replacement, std::u16string_view destination);

// Whether new files may be made in `folder` (Linux: write and search permission); on Windows,
// where only an attempt can tell, whether it is a folder. errno says why not.
bool CanCreateFilesIn(std::u16string_view folder);

}  // namespace port
