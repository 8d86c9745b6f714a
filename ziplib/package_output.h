// The file libzip writes the new package into: the target itself, written through a buffer of a
// megabyte, instead of libzip's own temporary file written in 8 KiB pieces and renamed over the
// target at the end (which also makes the file system flush it there and then).
#pragma once

#include <zip.h>

#include <string>

namespace cratekit {

// A writable source for zip_open_from_source that creates (or empties) `targetPath` and writes
// the archive there; null when the target cannot be opened that way (a link in its place, say).
// An archive without entries removes the target, as libzip does with a file it names.
zip_source_t* MakePackageOutput(const std::string& targetPath);

}  // namespace cratekit
