// Write once, publish atomically: the content goes to a temporary file in the destination's
// folder (same file system, so the last step is a rename, never a copy), and the final name is
// given in one step that either finds the name free or, with replace, swaps it. The steps' system
// calls are in posix/ and win32/ publish_file.cpp.
#include "port/publish_file.h"

#include <cerrno>

#include "port/file_attributes.h"
#include "port/files.h"
#include "port/find_file.h"
#include "port/path_separators.h"
#include "port/publish_steps.h"
#include "port/temporary_name.h"
#include "port/text.h"

namespace port {

static_assert(kPublishTemporaryNameLength == kTemporaryPrefix.size() + kTemporaryLetters);

namespace {

// Creates a new, empty file under a free temporary name in `folder` (a path prefix, see
// FolderOf). "" when no name could be had (errno says why).
std::string CreateTemporary(std::string_view folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(folder) + TemporaryName(kTemporaryPrefix);
    switch (publish::CreateNewFile(name)) {
      case publish::Created::Yes:
        return name;
      case publish::Created::Failed:
        return "";
      case publish::Created::Exists:
        break;
    }
  }
  errno = EEXIST;
  return "";
}

// Removes the temporary file and whatever a writer made beside it under its name plus a suffix
// (libzip writes "<name>.XXXXXX" and renames it over <name> at the end; a failed close removes
// it, an interrupted one may not). Those names can only be ours: the temporary name was free
// and created exclusively.
void RemoveTemporary(std::string_view folder, const std::string& temporary) {
  publish::RemoveFile(temporary);
  FindData entry;
  const FindHandle search = FindFirstFile(WidePath(temporary + ".*"), entry);
  if (search == INVALID_FIND_HANDLE) return;
  do {
    const bool realFolder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                            (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (!realFolder) publish::RemoveFile(std::string(folder) + NarrowPath(entry.name));
  } while (FindNextFile(search, entry));
  FindClose(search);
}

bool IsRealFolder(const std::string& path) {
  const uint32_t word = GetFileAttributes(WidePath(path));
  return word != INVALID_FILE_ATTRIBUTES && (word & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (word & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

PublishOutcome PublishFile(const std::string& destination, const std::function<bool(const std::string& temporary)>& write,
                           const PublishOptions& options) {
  PublishOutcome outcome;
  auto stopped = [&] { return options.stop != nullptr && options.stop->load(); };
  if (destination.empty() || FolderOf(destination).size() == destination.size()) {
    outcome.error = EISDIR;
    return outcome;
  }
  if (stopped()) {
    outcome.result = PublishResult::Stopped;
    return outcome;
  }
  const std::string_view folder = FolderOf(destination);
  const std::string temporary = CreateTemporary(folder);
  if (temporary.empty()) {
    outcome.error = errno;
    return outcome;
  }

  errno = 0;
  bool written = write(temporary);
  if (!written) outcome.error = errno;
  if (written && !publish::SyncFile(temporary)) {
    written = false;
    outcome.error = errno;
  }
  if (stopped()) {
    outcome.result = PublishResult::Stopped;
  } else if (written) {
    // A writer may leave its file hidden or read-only (the window's packing hides its package
    // until the user saves it); what is published here is a plain file.
    SetFileAttributes(WidePath(temporary), FILE_ATTRIBUTE_ARCHIVE);
    if (!options.replace) {
      outcome.result = publish::RenameIfFree(temporary, destination, outcome.error);
    } else if (RenameOver(WidePath(temporary), WidePath(destination))) {
      outcome.result = PublishResult::Published;
    } else {
      outcome.error = errno;
      outcome.result = IsRealFolder(destination) ? PublishResult::IsFolder : PublishResult::WriteFailed;
    }
  }
  if (outcome.result != PublishResult::Published) RemoveTemporary(folder, temporary);
  return outcome;
}

}  // namespace port
