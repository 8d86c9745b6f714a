// Named mutex of a user's session: on Windows a mutex object in the session's Local\ namespace,
// on Linux a lock on a file in the user's runtime folder.
#pragma once

#include <string>
#include <string_view>

namespace port {

enum class MutexProbe {
  Created,        // this probe took the lock; it is held until the process ends
  AlreadyExists,  // another process, or an earlier probe of this one, holds it
  Failed          // no lock file could be opened
};

// A second probe in the same process conflicts with the first. A mutex that was created is never
// released: it dies with the process. On Linux each call opens the lock file anew (a new open
// file description, close-on-exec) and tries flock(LOCK_EX | LOCK_NB) on it, so the lock also
// dies with the process when a child outlives it; on Windows the handle is not inherited.
MutexProbe CreateNamedMutex(std::u16string_view name);

// What stands for `name`, as UTF-8. Linux: the lock file, in $XDG_RUNTIME_DIR when that is a
// private folder of this user, else in a 0700 folder of this user under the temporary folder;
// "" when no such folder can be had. Windows: the object name, "Local\" + name.
std::string NamedMutexPath(std::u16string_view name);

}  // namespace port
