// Rebuilding the links between parts after damage: the main part's relationships, the main
// part itself (a workbook's list of sheets), references to parts that are gone, and worksheet
// cells that point at shared strings or formats that did not survive. Pure functions on texts
// and on the set of part names present; the package step reads and writes the files.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "repair/package/relationships.h"

namespace salvage {

enum class OfficeFormat { Spreadsheet, Presentation, WordProcessing };


// The standard main part of a format: "xl/workbook.xml", "ppt/presentation.xml", "word/document.xml".
std::string MainPartName(OfficeFormat format);

// What FixMainPart decided. A text is set only when the part must be written.
struct MainPartFix {
  std::optional<std::string> mainXml;
  std::optional<std::string> relsXml;
  bool mainRebuilt = false;  // written from the parts present, nothing of the old one used
  bool relsRebuilt = false;  // there was no readable relationships part
  std::string mainDetail;
  std::string relsDetail;
  std::vector<std::string> lostReferences;  // ids of main-part elements removed for want of a part
  std::vector<std::string> recoveredSheets; // names given to sheets whose own names could not be tied to them
  std::vector<std::string> lostSheets;      // names of sheets listed that went for want of a part they surely own
  size_t tiedByOrder = 0;        // sheets or slides tied to unnamed parts by their order alone: may differ
  size_t slidesListedApart = 0;  // slides whose place in the show was lost, listed at the end
};

// Makes the main part and its relationships agree with the parts present.
// `parts`: every part in the package (relative paths). `mainXml`/`relsXml`: the current texts,
// none when missing or not well-formed. Relationships to absent parts are dropped; ids the main
// part uses without a relationship get the matching part that nothing claims yet (sheets in
// order, slides in order, ...), else the referring element goes; the format's standing parts
// (styles, shared strings, theme, ...) get a relationship when present and unclaimed; a
// workbook that is missing, unreadable or lists no sheet is written anew listing the sheets
// found. `mainName` is the main part's name when the package's relationships name another
// than the standard one. With `listOrphans` (a workbook cut short), sheets present but no
// longer listed are listed again at the end.
MainPartFix FixMainPart(OfficeFormat format, const std::set<std::string>& parts, std::optional<std::string_view> mainXml,
                        std::optional<std::string_view> relsXml, const std::string& mainName = {}, bool listOrphans = false);

// A stand-in for a large main part, read as a stream: its root element and, directly under it,
// a copy of every element that uses a relationship (with those attributes only). FixMainPart
// comes to the same relationships with it; only where the main part itself must change does
// it need the whole text. None when the part is not well-formed. `vouched`: the part is as its
// producer wrote it and passed the lexical check, or the parser accepted it as it stands; its
// tags are then walked without the parser, which still decides whatever the walk cannot.
std::optional<std::string> MainPartSkeleton(const std::string& path, bool vouched = false);


// A worksheet without the elements that use one of `ids` as their relationship (drawings,
// comments' drawings, tables, pictures, hyperlinks, controls, embedded objects); lists left
// empty go too. None when nothing refers to them.
std::optional<std::string> RemoveWorksheetReferences(std::string_view xml, const std::set<std::string>& ids);

// Counts of a worksheet pass.
struct CellFix {
  std::optional<std::string> xml;    // the new text, when something changed
  uint64_t sharedStringRefs = 0;     // valid shared-string cells left (for the table's count)
  uint64_t valuesDropped = 0;        // cells whose shared string is gone: value removed
  uint64_t formatsDropped = 0;       // style references past the surviving formats removed
};

// Removes from a well-formed worksheet the references that would point past what survived:
// shared-string cells whose index is not below `sharedStrings` lose their value (the cell and
// its formatting stay), and style indexes (cell "s", row "s", column "style") not below
// `cellFormats` are removed. Pass UINT64_MAX for "no limit".
CellFix FixWorksheetReferences(std::string_view xml, uint64_t sharedStrings, uint64_t cellFormats);

// Number of "xf" children of "cellXfs" in a well-formed styles part (0 when there is none).
uint64_t CountCellFormats(std::string_view stylesXml);

}  // namespace salvage
