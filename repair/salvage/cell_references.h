// The pass over a worksheet's cells that finds references to shared strings and cell formats
// that did not survive, and drops them. It streams: a sheet of any size goes through in a
// buffer of a few hundred KiB, and a sheet where nothing dangles is only read, never written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "repair/salvage/salvage_structure.h"
#include "repair/salvage/salvage_xml.h"

namespace salvage {

// Consumes a well-formed worksheet's text piece by piece. Each Feed takes what was not consumed
// before plus what came since, and answers how much it consumed; markup cut by the piece's end
// waits for the next piece (`last` consumes everything).
class CellReferenceFilter {
 public:
  // `write`: build the changed text in Output() (otherwise only count).
  CellReferenceFilter(uint64_t sharedStrings, uint64_t cellFormats, bool write);
  size_t Feed(std::string_view text, bool last);
  // Text produced so far; the caller takes it away as it likes.
  std::string& Output() { return m_out; }
  // The counts so far; `xml` is never set here.
  const CellFix& Counts() const { return m_fix; }
  bool Changed() const { return m_changed; }
  // Markup that never ends, or a tag broken by a '<' (only in text that is not well-formed).
  bool Broken() const { return m_broken; }

 private:
  uint64_t m_sharedStrings, m_cellFormats;
  bool m_write;
  std::string m_out;
  CellFix m_fix;
  bool m_changed = false;
  bool m_broken = false;
};

// The pass on a file. Without `outPath` it only asks whether anything dangles and stops at the
// first reference that does (`changed`; the counts are then partial); with `outPath` it writes
// the fixed sheet there and counts everything. False when the file can't be read or written.
// With `cut`, the sheet is the file cut as it says, not the whole file.
bool FixWorksheetReferencesFile(const std::string& path, uint64_t sharedStrings, uint64_t cellFormats,
                                const std::string& outPath, CellFix* counts, bool* changed, const PendingCut* cut = nullptr);

}  // namespace salvage
