// Writing a file once under a temporary name beside its destination and making it appear under
// the final name in one atomic step, complete or not at all.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace port {

enum class PublishResult {
  Published,    // the destination now names the complete new file
  Exists,       // without replace: something (a file, a folder, a link, dangling or not) was there
  IsFolder,     // with replace: the destination is a folder
  WriteFailed,  // the writer failed, or the file system refused the temporary file or the rename
  Stopped,      // the stop flag was set before the file was published
};

struct PublishOptions {
  // Without it the file appears only if nothing at all is at the destination at that instant;
  // with it the file is renamed over whatever is there (a link is replaced, never followed).
  bool replace = false;
  // Looked at after the writer returns; when set, nothing is published.
  const std::atomic<bool>* stop = nullptr;
};

struct PublishOutcome {
  PublishResult result = PublishResult::WriteFailed;
  int error = 0;  // errno of the step that failed, when one is known
};

// Writes `destination` through `write`, which is handed the path of a new, empty temporary file
// in the destination's folder and returns true when it wrote the complete content there (it may
// replace that file by renaming another over it). The temporary name has a fixed length well
// below the longest file name, so any destination name that the folder can hold works. The
// content is on disk before its name is. The published file carries the plain archive attribute
// and nothing else; the temporary file, and anything the writer left beside it under the
// temporary name plus a suffix, is gone whatever the result.
PublishOutcome PublishFile(const std::string& destination, const std::function<bool(const std::string& temporary)>& write,
                           const PublishOptions& options);

// Length of a temporary name: ".sheetmend-" and six letters. A writer may add a suffix of its
// own to it (libzip adds ".XXXXXX").
constexpr size_t kPublishTemporaryNameLength = 17;

}  // namespace port
