// Putting back what decoding recovered after damage: whole rows, shared-string items,
// paragraphs and tables, and shapes that lie in the known stretches after a part's gaps go back
// into the part after its well-formed start, in order and only where their place is certain.
// Pure functions on byte buffers and the gap map; nothing here touches files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repair/salvage/entry_state.h"
#include "repair/salvage/salvage_xml.h"

namespace salvage {

// The parts whose content is a list of independent units that can be put back one by one.
enum class ResumeKind { Worksheet, SharedStrings, WordDocument, Slide };

// The kind of a part by its name; none for parts whose content is not put back after gaps.
std::optional<ResumeKind> ResumeKindOf(std::string_view part);

// Where the start of a part kept before damage at `limit` ends: the bytes a decoder gave just
// before damage showed may be garbage that still parsed, and garbage can copy a unit's end
// from elsewhere and close it ("<v>4</v></c></row>" cut from "<v>49.25</v>"): the start ends
// before the last whole unit. In a document, a paragraph or table of the body's own, for nothing
// in running text tells garbage apart. In a worksheet or a shared-string table, a row or item,
// and in a table before an item that a later one repeats (the table lists each
// text once; copies are what a stretch of zeros decodes to). `limit` for slides, or when no
// unit ended before it. A document cut short (`cutShort`: no byte decoded from damage) keeps its
// last whole paragraph or table, and drops only the one the cut went through.
// `release`, when given, is told offsets below which the walk does not read again.
size_t KeptStartEnd(std::string_view data, size_t limit, ResumeKind kind, bool cutShort = false,
                    const std::function<void(size_t)>& release = {});

// Shared-string indexes [first, end) whose items were lost: cells referring to them lose their
// value, the placeholders standing there only keep the later items at their true index.
struct StringRange {
  uint64_t first = 0;
  uint64_t end = 0;
  bool Contains(uint64_t index) const { return index >= first && index < end; }
};

struct ResumedPart {
  bool resumed = false;        // `xml` (or the writer) holds the part with the recovered units put back
  std::string xml;
  uint64_t gaps = 0;           // gaps decoding went on after
  uint64_t unitsBefore = 0;    // units of the well-formed start
  uint64_t unitsResumed = 0;   // whole units after the gaps put back
  uint64_t unitsLeftOut = 0;   // whole units after the gaps whose place or form was not certain
  uint64_t bytesResumed = 0;   // bytes of the units put back
  std::optional<StringRange> lostStrings;  // shared strings: the indexes lost between the start and the tail
  uint64_t stringCount = 0;                // shared strings: items in the table written
  std::vector<GapRecovery> perGap;  // per gap lost to damage, in order
  std::string detail;          // "resumed after 1 gap: 412 rows recovered after it"
};

// `data`: the part as extracted, the bytes of gaps of known length zero; `gaps`: in order, as the
// extraction reported them; `prefix`: SalvageXml's answer for `data` cut at the first gap.
// Units go back only when every byte of them is known and their place follows from what
// survived: rows numbered after the last kept row, shared-string items counted back from the
// table's end against the item count its start declares, paragraphs, tables and shapes whose
// parent element shows in the same known stretch. When the start of the part is lost the units
// go into a standard wrapper declaring the namespace prefixes they use. Nothing is invented.
// A shared-string table's declared item count is only its producer's claim: `confirmCount` is
// asked whether the rest of the package bears it out (the workbook's sheets use indexes up to
// exactly one below it); without a yes the items after a gap stay out rather than risk showing
// under another cell.
// With `write`, the part's new text goes to it piece by piece, once it is known to parse, and
// `xml` stays empty: a large sheet is never held twice. A long known stretch is walked, and
// its units parsed, on several cores, with the same result as in one line.
// `release`, when given, is told offsets below which `data` is not read again by the pass
// under way (a later pass reads from the start again): a caller that maps the part lets those
// pages go.
ResumedPart ResumeAfterGaps(std::string_view data, const GapList& gaps, ResumeKind kind, const XmlSalvage& prefix,
                            const std::function<bool(uint64_t)>& confirmCount = nullptr,
                            const std::function<void(std::string_view)>* write = nullptr,
                            const std::function<void(size_t)>& release = {});

// A worksheet kept up to a damage without the rows from just before the first row whose
// numbering does not hold (a row not after the one before it, a cell named for another row or
// out of column order, a number cell whose value is no number): the bytes a decoder gives just before it notices damage may be garbage
// that still parses, and such garbage shows in the numbering first. The row before the first
// broken one goes too, for the garbage may begin inside it. None when the numbering holds.
// `release`, when given, is told offsets below which the walk does not read again.
std::optional<std::string> CutAtBrokenNumbering(std::string_view sheetXml, uint64_t* rowsDropped, uint64_t* rowsKept = nullptr,
                                                const std::function<void(size_t)>& release = {});

// A well-formed worksheet whose shared-string cells referring to an index in `lost` lose their
// value (the cell and its formatting stay); none when no cell refers to the range.
std::optional<std::string> DropValuesOfLostStrings(std::string_view sheetXml, const StringRange& lost, uint64_t* dropped);

}  // namespace salvage
