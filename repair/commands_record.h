// What the last repair command did beyond its result code, for reports of the command line.
#pragma once

#include <string>
#include <vector>

struct RepairRecord {
  // The bookkeeping parts ("_rels/.rels", "[Content_Types].xml") that the repair wrote anew:
  // missing before and present after, or present with another content after.
  std::vector<std::u16string> bookkeepingRewritten;
};

// The record of the last WordRecovery with a path (empty before the first, and after one that
// made no package object).
const RepairRecord& LastRepairRecord();
