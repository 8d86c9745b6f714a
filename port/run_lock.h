// The private folders of runs of this program, told from one another by a lock each run holds
// on a file in its own folder for as long as it lives: a later run can remove the folders of
// runs that died (a crash, a kill) and never touch a live one's.
#pragma once

#include <cstddef>
#include <string_view>

namespace port {

// Takes the lock of the run folder `folder` (its file is made there) and holds it until the
// process ends. False when it cannot.
bool LockRunFolder(std::u16string_view folder);

// Lets go of the lock this process took with LockRunFolder, so that its folder can be removed
// (Windows removes no file that is open without sharing). Nothing when none is held.
void ReleaseRunFolder();

enum class RunLock {
  Held,     // a live run holds it
  Free,     // its run is gone
  Missing,  // no lock file: a run that is just starting, or not a run folder of this kind
};

// Whether the run of `folder` lives. Linux: flock on the lock file (links not followed);
// Windows: the lock file opened without sharing.
RunLock ProbeRunFolder(std::u16string_view folder);

// Removes every folder in `base` whose name begins with `prefix` that is a private folder of this
// user (a real folder, not a link; see IsPrivateFolder) and whose run's lock is free. Folders
// without a lock file, another user's, and links are left alone. How many were removed.
size_t RemoveStaleRunFolders(std::u16string_view base, std::u16string_view prefix);

}  // namespace port
