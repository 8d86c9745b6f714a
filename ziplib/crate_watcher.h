// What looks at each file entry's bytes while the extraction writes them, on a thread of the
// extraction's own as decoding goes on, so that a check of the content costs no second read of
// the file. Calls for one entry come in order, begin and end on the extracting thread, feed on
// the writing one; calls for different entries never overlap.
#pragma once

#include <cstddef>
#include <cstdint>

struct CrateWatcher {
  void* context;
  // An entry's file is about to be written: the state its feed and end get, or null when the
  // entry is not to be watched.
  void* (*begin)(void* context, const char16_t* name);
  // The next bytes of the file, in order. Zero bytes that stand for lost data are not fed.
  void (*feed)(void* state, const unsigned char* data, size_t length);
  // The file is written: what the watcher makes of it (not negative), kept in the entry's
  // finding when its data verified. Releases `state`.
  int32_t (*end)(void* state);
};
