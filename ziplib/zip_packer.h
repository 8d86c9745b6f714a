// Packing a record's entries into a new package.
#pragma once

#include "ziplib/entry_record.h"

namespace cratekit {

// Writes the record's entries, in recorded order, to a new package at targetPath, each from its
// file in the record's folder as it is now.
bool PackEntries(const EntryRecord& record, const char* targetPath);

}  // namespace cratekit
