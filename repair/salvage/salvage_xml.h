// Salvage of one damaged XML part held in memory: the longest start that can be made
// well-formed, closed properly. Pure functions on byte buffers; nothing here touches files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/well_formed.h"

namespace salvage {

// How a part is cut: worksheets keep whole rows, shared-string tables whole items, and every
// other part the longest start that closes.
enum class XmlPartKind { Generic, Worksheet, SharedStrings };

// Salvage asks the one well-formedness check.
using xml::IsWellFormedXml;
using xml::IsWellFormedXmlFile;
using xml::IsWellFormedXmlPieces;

// Offset of the first byte that cannot belong to an intact XML part: a zero byte, a byte that
// starts no valid UTF-8 sequence (overlong forms, surrogates and code points past U+10FFFF
// included), or a control character XML forbids. data.size() when there is none.
size_t FindDamageStart(std::string_view data);

struct XmlSalvage {
  bool wellFormed = false;  // the input parses as it is; `xml` is empty, nothing to change
  bool salvaged = false;    // `xml` holds the well-formed replacement
  std::string xml;
  uint64_t bytesKept = 0;     // bytes of the input kept verbatim
  uint64_t bytesDropped = 0;  // bytes of the input left out
  uint64_t unitsKept = 0;     // rows (worksheets), items (shared strings), elements (generic)
  uint64_t partialUnits = 0;  // units begun after the cut and dropped with it
  std::string detail;         // "412 rows kept, 1 partial row dropped"
};

// Salvages `data`, whose good bytes end at `goodSize` at the latest (what decoded before the
// stream broke; pass data.size() when unknown). Never invents content: apart from the closing
// tags, the only additions are a missing empty sheetData (a worksheet needs one) and true count
// attributes on a shared-string table.
// `release`, when given, is told offsets below which `data` is not read again for a while: a
// caller that maps the part lets those pages go (read again, they are read from the file).
XmlSalvage SalvageXml(std::string_view data, XmlPartKind kind, size_t goodSize = std::string_view::npos,
                      const std::function<void(size_t)>& release = {});

// A cut decided but not written: the part is its file's first `keep` bytes followed by `tail`.
struct PendingCut {
  uint64_t keep = 0;
  std::string tail;
};

// A worksheet's references to shared strings and cell formats past what survived, dropped in
// the same pass that cuts it (what FixWorksheetReferencesFile does to the cut sheet afterwards).
struct CutReferences {
  uint64_t sharedStrings = UINT64_MAX;  // the limits, as FixWorksheetReferencesFile takes them
  uint64_t cellFormats = UINT64_MAX;
  std::string outPath;                  // where the cut sheet goes with its references fixed
  bool written = false;                 // it went there; else outPath holds nothing
  uint64_t sharedStringRefs = 0, valuesDropped = 0, formatsDropped = 0;
  bool changed = false;                 // a reference was dropped
};

// The same salvage on a part's file, read through a read-only mapping whose pages are let go
// behind the scan, so memory does not follow the part's size. The replacement is written to
// `outPath` (removed again when nothing is salvaged); `xml` stays empty. The parser reads each
// candidate once; only when it refuses one is the part scanned again, up to where it stopped.
// With `unwritten`, a result that is a plain cut of the file may come back there instead of
// being written: the next pass over the part reads it from the file as it stands.
// With `references` as well, a large worksheet may have them fixed on the way (`written`).
XmlSalvage SalvageXmlFile(const std::string& path, XmlPartKind kind, uint64_t goodSize, const std::string& outPath,
                          std::optional<PendingCut>* unwritten = nullptr, CutReferences* references = nullptr);

// Sets attribute `name` of the start tag that begins at `tagStart` (the '<') to `value`,
// replacing the old value or adding it before the tag's end. False when no start tag is there.
bool SetStartTagAttribute(std::string& xml, size_t tagStart, std::string_view name, std::string_view value);

// Offset of the root element's start tag ('<'), npos when there is none.
size_t FindRootStartTag(std::string_view xml);

}  // namespace salvage
