// Salvage of damaged parts after the bookkeeping parts were repaired: keeps the well-formed
// start of broken XML parts and rebuilds lost relationship and workbook parts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class COfficeFile;

struct PartSalvage {
  std::u16string part;    // relative path in the package, "/" separators
  std::string action;     // "kept", "truncated", "rebuilt", "dropped"
  uint64_t bytesKept = 0;
  uint64_t bytesDropped = 0;
  std::string detail;     // a short human-readable account (rows kept, items dropped, ...)
};

struct SalvageReport {
  std::vector<PartSalvage> parts;
};

// Runs on the working folder of `file` after its Repair. Never throws for damaged content.
SalvageReport SalvagePackage(COfficeFile& file);

// The report of the last SalvagePackage in this process (empty before the first).
const SalvageReport& LastSalvageReport();
