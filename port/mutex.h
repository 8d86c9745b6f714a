// Named mutex of a user's session: a lock on a file in the user's runtime folder.
#pragma once

#include <string>
#include <string_view>

namespace port {

enum class MutexProbe {
  Created,        // this probe took the lock; it is held until the process ends
  AlreadyExists,  // another process, or an earlier probe of this one, holds it
  Failed          // no lock file could be opened
};

// Each call opens the lock file anew (a new open file description, close-on-exec) and tries
// flock(LOCK_EX | LOCK_NB) on it, so a second probe in the same process conflicts with the
// first. A lock that was taken is never released: it dies with the process, also when a
// child outlives it.
MutexProbe CreateNamedMutex(std::u16string_view name);

// The lock file that stands for `name`: in $XDG_RUNTIME_DIR when that is a private folder
// of this user, else in a 0700 folder of this user under the temporary folder. "" when no
// such folder can be had.
std::string NamedMutexPath(std::u16string_view name);

}  // namespace port
