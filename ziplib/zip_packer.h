// Packing the recorded entries into a new package.
#pragma once

namespace cratekit {

// Writes the recorded pairs, in recorded order, to a new package at targetPath.
bool PackRecordedEntries(const char* targetPath);

}  // namespace cratekit
