// Recovered units after a part's gaps: found by a tag walk over each known stretch that starts
// anywhere (inside a tag, a value, an element opened before the gap), placed only where their
// place is certain, and checked by the parser before they go back.
#include "repair/salvage/resumed_salvage.h"

#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "repair/package/part_names.h"
#include "repair/salvage/parallel_chunks.h"
#include "repair/salvage/salvage_stop.h"
#include "xml/markup.h"
#include "xml/names.h"

namespace salvage {
namespace {

using xml::LocalName;
using xml::PrefixOf;

using xml::IsXmlSpace;

using xml::MarkupEnd;
using xml::TagName;

std::optional<uint64_t> Number(std::string_view text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The next '<' in data[at, to), `to` when there is none. A damaged part may come as tens of
// thousands of short stretches between bytes copied out of lost history: a search that ran on
// past its stretch's end would cross the rest of the part for each of them.
size_t NextLt(std::string_view data, size_t at, size_t to) {
  if (at >= to) return to;
  const void* hit = std::memchr(data.data() + at, '<', to - at);
  return hit ? static_cast<size_t>(static_cast<const char*>(hit) - data.data()) : to;
}

struct Unit {
  size_t start = 0;
  size_t end = 0;
};

// What to look for in a known stretch: elements named `units` (local names) whose parent is
// `parent`. When `unitsImplyParent`, a unit can have no other parent, so units whose parent's
// end is not in the stretch are kept too.
struct UnitRule {
  std::set<std::string_view> units;
  std::string_view parent;
  bool unitsImplyParent = false;
};

struct StretchUnits {
  std::vector<Unit> units;
  bool parentClosed = false;  // the parent's end tag was met (units before it are all its children)
  bool sound = true;          // the walk met nothing that did not fit
};

// Walks the tags of data[from, to), a stretch that may begin anywhere. Elements opened before
// the stretch are closed by end tags met with nothing open: units collected since the last such
// end tag are children of the element it closes, so they are kept when that is the parent.
StretchUnits FindUnits(std::string_view data, size_t from, size_t to, const UnitRule& rule) {
  StretchUnits found;
  std::vector<std::string_view> open;
  std::vector<Unit> pending;
  size_t unitStart = std::string_view::npos;  // of the unit open at the bottom of `open`
  size_t pos = NextLt(data, from, to);
  while (pos < to) {
    size_t end = MarkupEnd(data, pos, to);
    if (end == std::string_view::npos) {
      // A tag cut by the stretch's end is its end; a '<' inside a tag is not data that fits.
      if (data.substr(0, to).find('>', pos) != std::string_view::npos) found.sound = false;
      break;
    }
    std::string_view tag = data.substr(pos, end - pos);
    if (tag[1] == '/') {
      std::string_view name = TagName(tag);
      if (!open.empty()) {
        if (open.back() != name) {
          found.sound = false;
          open.clear();
          pending.clear();
          unitStart = std::string_view::npos;
        } else {
          open.pop_back();
          if (open.empty() && unitStart != std::string_view::npos) {
            pending.push_back({unitStart, end});
            unitStart = std::string_view::npos;
          }
        }
      } else {
        // The end of an element opened before the stretch.
        if (LocalName(name) == rule.parent) {
          found.units.insert(found.units.end(), pending.begin(), pending.end());
          found.parentClosed = true;
        }
        pending.clear();
      }
    } else if (tag[1] != '!' && tag[1] != '?') {
      std::string_view name = TagName(tag);
      bool empty = tag[tag.size() - 2] == '/';
      if (open.empty() && rule.units.count(LocalName(name))) {
        if (empty) pending.push_back({pos, end});
        else unitStart = pos;
      }
      if (!empty) open.push_back(name);
    }
    pos = NextLt(data, end, to);
  }
  if (rule.unitsImplyParent) found.units.insert(found.units.end(), pending.begin(), pending.end());
  return found;
}

// The namespaces the standard parts use, by the prefixes their producers give them.
struct KnownNamespace {
  const char* prefix;
  const char* uri;
  bool ignorable;  // an extension older readers skip when told so
};

constexpr KnownNamespace kNamespaces[] = {
    {"r", kOfficeRelationshipsNamespace, false},
    {"mc", "http://schemas.openxmlformats.org/markup-compatibility/2006", false},
    {"x14ac", "http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac", true},
    {"x14", "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main", true},
    {"xr", "http://schemas.microsoft.com/office/spreadsheetml/2014/revision", true},
    {"xr2", "http://schemas.microsoft.com/office/spreadsheetml/2015/revision2", true},
    {"xr3", "http://schemas.microsoft.com/office/spreadsheetml/2016/revision3", true},
    {"w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main", false},
    {"wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", false},
    {"a", "http://schemas.openxmlformats.org/drawingml/2006/main", false},
    {"pic", "http://schemas.openxmlformats.org/drawingml/2006/picture", false},
    {"m", "http://schemas.openxmlformats.org/officeDocument/2006/math", false},
    {"v", "urn:schemas-microsoft-com:vml", false},
    {"o", "urn:schemas-microsoft-com:office:office", false},
    {"w10", "urn:schemas-microsoft-com:office:word", false},
    {"w14", "http://schemas.microsoft.com/office/word/2010/wordml", true},
    {"w15", "http://schemas.microsoft.com/office/word/2012/wordml", true},
    {"wp14", "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing", true},
    {"wps", "http://schemas.microsoft.com/office/word/2010/wordprocessingShape", true},
    {"wpg", "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup", true},
    {"wpc", "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas", true},
    {"a14", "http://schemas.microsoft.com/office/drawing/2010/main", true},
    {"p", "http://schemas.openxmlformats.org/presentationml/2006/main", false},
    {"p14", "http://schemas.microsoft.com/office/powerpoint/2010/main", true},
};

constexpr const char* kSpreadsheetMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Prefixes of the element and attribute names in `xml` ("" for unprefixed elements).
std::set<std::string> PrefixesUsed(std::string_view xml) {
  std::set<std::string> prefixes;
  for (size_t lt = xml.find('<'); lt != std::string_view::npos; lt = xml.find('<', lt + 1)) {
    size_t end = MarkupEnd(xml, lt, xml.size());
    if (end == std::string_view::npos) break;
    std::string_view tag = xml.substr(lt, end - lt);
    if (tag[1] == '!' || tag[1] == '?') {
      lt = end - 1;
      continue;
    }
    std::string_view name = TagName(tag);
    prefixes.insert(std::string(PrefixOf(name)));
    if (tag[1] == '/') continue;
    // Attribute names: the words before each '=' outside quotes.
    char quote = 0;
    size_t wordStart = 0;
    for (size_t i = 1 + name.size(); i < tag.size(); ++i) {
      char c = tag[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (IsXmlSpace(c)) {
        wordStart = i + 1;
      } else if (c == '=' && wordStart) {
        std::string_view attr = tag.substr(wordStart, i - wordStart);
        if (PrefixOf(attr) != "xmlns" && attr != "xmlns" && attr.find(':') != std::string_view::npos) prefixes.insert(std::string(PrefixOf(attr)));
        wordStart = 0;
      }
    }
    lt = end - 1;
  }
  return prefixes;
}

// A standard root with the chain of elements below it (a worksheet's sheetData, a document's
// body), the units written as they are inside the innermost, then `trailer`. Declares each
// prefix the units use that has a standard namespace; units using any other fail the parse.
std::string Wrapper(const std::string& root, const std::vector<std::string>& chain, const std::string& body, const std::string& trailer,
                    const char* defaultNamespace) {
  std::set<std::string> used = PrefixesUsed(body + trailer);
  for (const std::string& name : chain) used.insert(std::string(PrefixOf(name)));
  used.insert(std::string(PrefixOf(root)));
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
  xmlTextWriterStartDocument(writer, "1.0", "UTF-8", "yes");
  xmlTextWriterStartElement(writer, BAD_CAST root.c_str());
  std::string ignorable;
  for (const std::string& prefix : used) {
    if (prefix.empty()) {
      if (defaultNamespace) xmlTextWriterWriteAttribute(writer, BAD_CAST "xmlns", BAD_CAST defaultNamespace);
      continue;
    }
    if (prefix == "xml") continue;
    std::string uri = prefix == "x" && defaultNamespace ? defaultNamespace : "";
    bool skippable = false;
    for (const KnownNamespace& ns : kNamespaces)
      if (prefix == ns.prefix) {
        uri = ns.uri;
        skippable = ns.ignorable;
      }
    if (uri.empty()) continue;
    xmlTextWriterWriteAttribute(writer, BAD_CAST("xmlns:" + prefix).c_str(), BAD_CAST uri.c_str());
    if (skippable) ignorable += (ignorable.empty() ? "" : " ") + prefix;
  }
  if (!ignorable.empty()) {
    if (!used.count("mc"))
      xmlTextWriterWriteAttribute(writer, BAD_CAST "xmlns:mc", BAD_CAST "http://schemas.openxmlformats.org/markup-compatibility/2006");
    xmlTextWriterWriteAttribute(writer, BAD_CAST "mc:Ignorable", BAD_CAST ignorable.c_str());
  }
  for (const std::string& name : chain) xmlTextWriterStartElement(writer, BAD_CAST name.c_str());
  // The units are copied as they were written: the raw text closes the open start tag first.
  if (!body.empty()) xmlTextWriterWriteRaw(writer, BAD_CAST body.c_str());
  if (!chain.empty()) xmlTextWriterEndElement(writer);
  if (!trailer.empty()) xmlTextWriterWriteRaw(writer, BAD_CAST trailer.c_str());
  xmlTextWriterEndDocument(writer);
  xmlFreeTextWriter(writer);
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return out;
}

// The start tag of the root element, as written (none when the start of the part is lost).
std::optional<std::string_view> RootStartTag(std::string_view data, size_t limit) {
  size_t root = FindRootStartTag(data.substr(0, limit));
  if (root == std::string_view::npos) return std::nullopt;
  size_t end = MarkupEnd(data, root, limit);
  if (end == std::string_view::npos) return std::nullopt;
  return data.substr(root, end - root);
}

// A part's new text as the pieces it is made of, most of them views of the part as extracted
// and of its kept start: a large sheet is checked and written without a copy of its rows.
struct Pieces {
  std::vector<std::string_view> views;
  std::deque<std::string> owned;  // text made here; a deque's elements stay where they are
  // Text that follows the last piece where it stands (rows one after another in the part)
  // lengthens that piece.
  void View(std::string_view text) {
    if (text.empty()) return;
    if (!views.empty() && views.back().data() + views.back().size() == text.data())
      views.back() = std::string_view(views.back().data(), views.back().size() + text.size());
    else
      views.push_back(text);
  }
  void Own(std::string text) {
    owned.push_back(std::move(text));
    View(owned.back());
  }
  std::string Join() const {
    std::string out;
    size_t size = 0;
    for (std::string_view v : views) size += v.size();
    out.reserve(size);
    for (std::string_view v : views) out.append(v);
    return out;
  }
};

// How much of a long stretch, or of the units found in it, one thread takes at a time.
constexpr size_t kResumePiece = 512u << 10;
// What the parser is handed at a time when units are tried: with a parse on every core, its
// buffers are held once per core.
constexpr size_t kUnitsParseChunk = 64u << 10;

// Tells the caller how far a pass over the part has come, every megabyte: a mapped part's
// pages go behind each pass (the next pass reads them again), so the part is never resident whole.
class PassRelease {
 public:
  PassRelease(std::string_view data, const std::function<void(size_t)>& release) : m_data(data), m_release(release) {}
  // A new pass begins at the part's start.
  void Begin() { m_told = 0; }
  void Passed(size_t offset) {
    if (!m_release || offset < m_told + kStep) return;
    m_told = offset;
    m_release(offset);
  }
  // After a piece of text that may be a view of the part.
  void Passed(std::string_view piece) {
    const auto at = reinterpret_cast<uintptr_t>(piece.data()), base = reinterpret_cast<uintptr_t>(m_data.data());
    if (at >= base && at - base + piece.size() <= m_data.size()) Passed(static_cast<size_t>(at - base) + piece.size());
  }

 private:
  static constexpr size_t kStep = 1u << 20;
  std::string_view m_data;
  const std::function<void(size_t)>& m_release;
  size_t m_told = 0;
};

// Whether the text made of `views` in a row parses, the part's pages let go behind the parse.
bool ViewsParse(const std::vector<std::string_view>& views, PassRelease& passed) {
  size_t total = 0;
  for (std::string_view view : views) total += view.size();
  if (total == 0 || total > static_cast<size_t>(INT_MAX)) return false;
  passed.Begin();
  size_t view = 0, at = 0;
  return xml::ParsesWithoutTree([&](char* out, size_t size) {
    size_t filled = 0;
    while (filled < size && view < views.size()) {
      const size_t n = std::min(size - filled, views[view].size() - at);
      std::copy_n(views[view].data() + at, n, out + filled);
      filled += n;
      at += n;
      if (at == views[view].size()) {
        passed.Passed(views[view]);
        ++view;
        at = 0;
      }
    }
    if (view < views.size()) passed.Passed(views[view].substr(0, at));
    return filled;
  });
}

// Units [first, end) that parse in the company of `open` and `close`: halves are tried until
// each bad unit stands alone and is left out.
std::vector<Unit> ParsingUnitsInLine(std::string_view data, const std::vector<Unit>& units, size_t first, size_t end, std::string_view open,
                                     std::string_view close) {
  std::vector<Unit> kept;
  kept.reserve(end - first);
  auto parses = [&](size_t first, size_t last) {
    Pieces text;
    text.View(open);
    for (size_t i = first; i < last; ++i) text.View(data.substr(units[i].start, units[i].end - units[i].start));
    text.View(close);
    return IsWellFormedXmlPieces(text.views, kUnitsParseChunk);
  };
  std::vector<std::pair<size_t, size_t>> todo{{first, end}};
  while (!todo.empty()) {
    ThrowIfStopped();
    auto [first, last] = todo.back();
    todo.pop_back();
    if (first >= last) continue;
    if (parses(first, last)) {
      for (size_t i = first; i < last; ++i) kept.push_back(units[i]);
      continue;
    }
    if (last - first == 1) continue;
    size_t mid = first + (last - first) / 2;
    todo.push_back({mid, last});  // the later half after the earlier one
    todo.push_back({first, mid});
  }
  return kept;
}

// Units that parse in the company of `open` and `close` (a root start tag declaring the
// namespaces, its end tag). Units are whole elements side by side, so a run of them parses
// exactly when each one does: runs of them are tried on several cores, and what is kept is
// the same as for all of them tried at once.
std::vector<Unit> ParsingUnits(std::string_view data, const std::vector<Unit>& units, std::string_view open, std::string_view close,
                               PassRelease* passed = nullptr) {
  std::vector<size_t> runs{0};
  for (size_t i = 0, bytes = 0; i < units.size(); ++i) {
    bytes += units[i].end - units[i].start;
    if (bytes >= kResumePiece && i + 1 < units.size()) {
      runs.push_back(i + 1);
      bytes = 0;
    }
  }
  if (runs.size() == 1) return ParsingUnitsInLine(data, units, 0, units.size(), open, close);
  // The parser sets itself up on first use, which must not happen on several threads at once.
  static std::once_flag parserReady;
  std::call_once(parserReady, [] { xmlInitParser(); });
  std::vector<Unit> kept;
  kept.reserve(units.size());
  InOrder<std::vector<Unit>>(
      runs.size(), PassThreads(runs.size()) + 2,
      [&](size_t i) { return ParsingUnitsInLine(data, units, runs[i], i + 1 < runs.size() ? runs[i + 1] : units.size(), open, close); },
      [&](size_t i, std::vector<Unit>& run) {
        kept.insert(kept.end(), run.begin(), run.end());
        if (passed) passed->Passed(units[(i + 1 < runs.size() ? runs[i + 1] : units.size()) - 1].end);
        return true;
      });
  return kept;
}

// The known stretch after gap `i`: [its end, the start of the next gap or the data's end),
// empty when there is none. Taken one at a time: a damaged part may have a million gaps.
std::pair<size_t, size_t> StretchAfter(std::string_view data, const GapList& gaps, size_t i) {
  size_t from = static_cast<size_t>(std::min<uint64_t>(gaps[i].end, data.size()));
  size_t to = i + 1 < gaps.size() ? static_cast<size_t>(std::min<uint64_t>(gaps[i + 1].start, data.size())) : data.size();
  return {from, std::max(from, to)};
}

std::string Plural(uint64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// Where the prefix's added closing of `local` stands: its end tag, or the empty element the
// salvage added for it, at or after `keptBytes`; npos when the element was closed in the data
// itself (nothing after the gaps can belong inside it) or is absent.
struct Insertion {
  size_t at = std::string::npos;
  size_t replace = 0;        // bytes of an added empty element to replace
  std::string openTag;       // written before the units when an empty element is replaced
  std::string closeTag;      // written after them then
};

Insertion InsertionPoint(const std::string& xml, size_t keptBytes, std::string_view qname) {
  Insertion point;
  std::string close = "</" + std::string(qname) + ">";
  std::string empty = "<" + std::string(qname) + "/>";
  size_t closed = xml.rfind(close);
  if (closed != std::string::npos && closed >= keptBytes) {
    point.at = closed;
    return point;
  }
  if (closed != std::string::npos) return point;
  size_t added = xml.rfind(empty);
  if (added != std::string::npos && added >= keptBytes) {
    point.at = added;
    point.replace = empty.size();
    point.openTag = "<" + std::string(qname) + ">";
    point.closeTag = close;
  }
  return point;
}

std::string JoinUnits(std::string_view data, const std::vector<Unit>& units) {
  std::string out;
  for (const Unit& u : units) out.append(data.substr(u.start, u.end - u.start));
  return out;
}

uint64_t UnitBytes(const std::vector<Unit>& units) {
  uint64_t bytes = 0;
  for (const Unit& u : units) bytes += u.end - u.start;
  return bytes;
}

// The `r` of the last row of the kept start, 0 when it has none; none when a row has no number
// (its place counts on the rows before it, so the rows after a gap cannot be placed).
std::optional<uint64_t> LastRowNumber(std::string_view kept, std::string_view rowName) {
  std::string open = "<" + std::string(rowName);
  for (size_t at = kept.rfind(open); at != std::string_view::npos; at = at == 0 ? std::string_view::npos : kept.rfind(open, at - 1)) {
    size_t after = at + open.size();
    if (after < kept.size() && !IsXmlSpace(kept[after]) && kept[after] != '>' && kept[after] != '/') continue;
    size_t end = MarkupEnd(kept, at, kept.size());
    if (end == std::string_view::npos) continue;
    auto r = xml::AttributeValue(kept.substr(at, end - at), "r");
    if (!r) return std::nullopt;
    return Number(*r);
  }
  return 0;
}

// "AB12" -> (28, 12); none for anything else.
std::optional<std::pair<uint64_t, uint64_t>> CellPlace(std::string_view ref) {
  uint64_t column = 0;
  size_t i = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 3) column = column * 26 + static_cast<uint64_t>(ref[i++] - 'A' + 1);
  auto row = Number(ref.substr(i));
  if (column == 0 || !row) return std::nullopt;
  return std::make_pair(column, *row);
}

// What a known stretch of a worksheet holds that can be put back: whole rows, and the cells of
// rows the gaps cut, each placed by its own reference.
struct SheetItem {
  Unit unit;
  uint64_t row = 0;     // 0: a row without a number, which has no certain place
  uint32_t column = 0;  // of a cell (three letters at most)
  bool wholeRow = false;
};

// A cell whose formula is shared from another cell's: the master may be lost, and a reader
// would compute it from whatever stands in its place.
bool SharesAFormula(std::string_view cell) {
  for (size_t lt = cell.find('<', 1); lt != std::string_view::npos; lt = cell.find('<', lt + 1)) {
    size_t end = MarkupEnd(cell, lt, cell.size());
    if (end == std::string_view::npos) return true;
    std::string_view tag = cell.substr(lt, end - lt);
    if (tag[1] == '/' || LocalName(TagName(tag)) != "f") continue;
    auto type = xml::AttributeValue(tag, "t");
    if (type && *type == "shared" && !xml::AttributeValue(tag, "ref")) return true;
  }
  return false;
}

// Walks the tags of data[from, to) like FindUnits, for rows (children of sheetData) and cells
// (children of a row). A row whose end lies in the stretch comes whole; a row the stretch's end
// cuts gives its cells; cells at the top of the stretch belong to a row opened before it. A
// cell is a candidate only with its own reference, which must agree with its row's number
// when the row's start tag is in the stretch too.
// `endedClosed`, when given, tells whether the walk read up to `to` and ended with nothing open:
// a walk that goes on from there is where a walk from scratch begins.
// The items are added to `items`.
void FindRowsAndCells(std::string_view data, size_t from, size_t to, std::vector<SheetItem>& items, bool* endedClosed = nullptr) {
  std::vector<std::string_view> open;
  std::vector<SheetItem> rowCells;          // cells of the row open at the bottom of `open`
  std::optional<SheetItem> row, cell;       // being read: a row at the top, a cell in a row or at the top
  size_t cellDepth = 0;                     // entries of `open` below the cell
  auto cellItem = [&](size_t start, size_t end, std::string_view tag, std::optional<uint64_t> rowNumber) -> std::optional<SheetItem> {
    auto r = xml::AttributeValue(tag, "r");
    auto place = r ? CellPlace(*r) : std::nullopt;
    if (!place || (rowNumber && *rowNumber != place->second)) return std::nullopt;
    return SheetItem{{start, end}, place->second, static_cast<uint32_t>(place->first), false};
  };
  auto rowNumberOf = [](std::string_view tag) -> std::optional<uint64_t> {
    auto r = xml::AttributeValue(tag, "r");
    return r ? Number(*r) : std::nullopt;
  };
  std::optional<uint64_t> openRowNumber;    // of the row at the bottom of `open`, when it has one
  size_t pos = NextLt(data, from, to);
  for (uint64_t tags = 0; pos < to; ++tags) {
    if (tags % 4096 == 0) ThrowIfStopped();
    size_t end = MarkupEnd(data, pos, to);
    if (end == std::string_view::npos) break;
    std::string_view tag = data.substr(pos, end - pos);
    if (tag[1] == '!' || tag[1] == '?') {
      pos = NextLt(data, end, to);
      continue;
    }
    std::string_view name = TagName(tag);
    if (tag[1] == '/') {
      if (open.empty()) {
        // The end of an element opened before the stretch: nothing read so far is inside it.
        cell.reset();
      } else if (open.back() != name) {
        open.clear();
        rowCells.clear();
        row.reset();
        cell.reset();
      } else {
        open.pop_back();
        if (cell && open.size() == cellDepth) {
          cell->unit.end = end;
          if (!SharesAFormula(data.substr(cell->unit.start, end - cell->unit.start))) (row ? rowCells : items).push_back(*cell);
          cell.reset();
        }
        if (row && open.empty()) {
          row->unit.end = end;
          items.push_back(*row);
          row.reset();
          rowCells.clear();
        }
      }
    } else {
      std::string_view local = LocalName(name);
      bool empty = tag[tag.size() - 2] == '/';
      bool inOpenRow = row && open.size() == 1;
      if (open.empty() && local == "row") {
        SheetItem whole{{pos, end}, rowNumberOf(tag).value_or(0), 0, true};
        openRowNumber = rowNumberOf(tag);
        if (empty) items.push_back(whole);
        else row = whole;
        rowCells.clear();
      } else if ((open.empty() || inOpenRow) && local == "c" && !cell) {
        auto item = cellItem(pos, end, tag, inOpenRow ? openRowNumber : std::nullopt);
        if (item && empty) {
          (inOpenRow ? rowCells : items).push_back(*item);
        } else if (item) {
          cell = item;
          cellDepth = open.size();
        }
      }
      if (!empty) open.push_back(name);
    }
    pos = NextLt(data, end, to);
  }
  if (endedClosed) *endedClosed = pos >= to && open.empty() && !row && !cell;
  // A row the stretch's end cut: its whole cells.
  if (row) items.insert(items.end(), rowCells.begin(), rowCells.end());
}

// FindRowsAndCells over a long stretch on several cores, in pieces that begin at a row's start
// tag. A piece's walk is the one-line walk's while every piece before it ended with nothing
// open (the first begins where the one-line walk does); from the first piece whose walk
// ends otherwise, the rest of the stretch is walked in one line.
void FindRowsAndCellsInPieces(std::string_view data, size_t from, size_t to, std::vector<SheetItem>& items, PassRelease& passed) {
  const std::vector<uint64_t> starts = to - from >= 2 * kResumePiece ? PieceStarts(data.substr(from, to - from), "row", kResumePiece)
                                                                     : std::vector<uint64_t>{0};
  if (starts.size() < 2) return FindRowsAndCells(data, from, to, items);
  struct Walk {
    std::vector<SheetItem> items;
    bool endedClosed = false;
  };
  auto pieceEnd = [&](size_t i) { return i + 1 < starts.size() ? from + static_cast<size_t>(starts[i + 1]) : to; };
  size_t inLineFrom = to;  // where the rest is walked in one line; `to` when every piece held
  InOrder<Walk>(
      starts.size(), PassThreads(starts.size()) + 2,
      [&](size_t i) {
        Walk walk;
        FindRowsAndCells(data, from + static_cast<size_t>(starts[i]), pieceEnd(i), walk.items, &walk.endedClosed);
        return walk;
      },
      [&](size_t i, Walk& walk) {
        if (!walk.endedClosed && i + 1 < starts.size()) {
          inLineFrom = from + static_cast<size_t>(starts[i]);
          return false;
        }
        items.insert(items.end(), walk.items.begin(), walk.items.end());
        passed.Passed(pieceEnd(i));
        return true;
      });
  if (inLineFrom < to) FindRowsAndCells(data, inLineFrom, to, items);
}

// Whole rows and cells in order after the last kept row, told one at a time: each whole row
// numbered after everything kept before it, each cell after the one before in its row or
// starting a later row.
class RowsInOrder {
 public:
  explicit RowsInOrder(uint64_t last) : m_last(last) {}
  bool Fits(const SheetItem& item) {
    const bool fits = item.row > m_last || (!item.wholeRow && m_openForCells && item.row == m_last && item.column > m_lastColumn);
    if (item.row == 0 || !fits) return false;
    m_last = item.row;
    m_openForCells = !item.wholeRow;
    m_lastColumn = item.column;
    return true;
  }

 private:
  uint64_t m_last;
  bool m_openForCells = false;  // the last kept is a cell, so later cells of its row may follow
  uint64_t m_lastColumn = 0;
};

// A damaged sheet's items may be hundreds of thousands of cells: held in blocks, they grow
// without a copy of all of them at twice their size.
using SheetItems = std::deque<SheetItem>;

SheetItems RowsAndCellsInOrder(const SheetItems& items, uint64_t last, uint64_t* leftOut) {
  SheetItems kept;
  RowsInOrder order(last);
  for (const SheetItem& item : items) {
    if (order.Fits(item)) kept.push_back(item);
    else ++*leftOut;
  }
  return kept;
}

// The sheet data of kept rows and cells: whole rows as written, cells of a cut row inside a
// row element of their own row's number.
void SheetDataInto(Pieces& out, std::string_view data, const SheetItems& items, const std::string& rowName, uint64_t* rows,
                   uint64_t* cells, uint64_t* cutRows) {
  std::string_view closeTag;  // one text for every row element closed
  uint64_t openRow = 0;       // the number of the row element open, 0 for none (rows count from 1)
  auto closeRow = [&]() {
    if (openRow) {
      if (closeTag.empty()) {
        out.Own("</" + rowName + ">");
        closeTag = out.owned.back();
      } else {
        out.View(closeTag);
      }
    }
    openRow = 0;
  };
  for (const SheetItem& item : items) {
    std::string_view text = data.substr(item.unit.start, item.unit.end - item.unit.start);
    if (item.wholeRow) {
      closeRow();
      out.View(text);
      ++*rows;
      continue;
    }
    if (openRow != item.row) {
      closeRow();
      out.Own("<" + rowName + " r=\"" + std::to_string(item.row) + "\">");
      openRow = item.row;
      ++*rows;
      ++*cutRows;
    }
    out.View(text);
    ++*cells;
  }
  closeRow();
}

std::string GapsText(uint64_t gaps) { return "resumed after " + Plural(gaps, "gap", "gaps"); }

// Per gap lost to damage: its length, and the units (with their bytes) that start after it and
// before the next such gap. key(i) tells units that count as one (the cells of one cut row).
template <class Key>
std::vector<GapRecovery> PerGap(const GapList& gaps, const std::vector<Unit>& units, Key key) {
  std::vector<GapRecovery> out;
  for (size_t i = 0; i < gaps.size(); ++i) {
    if (!gaps[i].damaged) continue;
    GapRecovery g;
    g.at = gaps[i].start;
    if (gaps[i].lengthKnown) g.lostBytes = gaps[i].end - gaps[i].start;
    uint64_t until = UINT64_MAX;
    for (size_t j = i + 1; j < gaps.size(); ++j)
      if (gaps[j].damaged) {
        until = gaps[j].start;
        break;
      }
    std::optional<uint64_t> lastKey;
    for (size_t u = 0; u < units.size(); ++u) {
      if (units[u].start < gaps[i].end || units[u].start >= until) continue;
      g.bytes += units[u].end - units[u].start;
      const uint64_t k = key(u);
      if (!lastKey || *lastKey != k) ++g.units;
      lastKey = k;
    }
    out.push_back(g);
  }
  return out;
}

// "; after each gap: 12, 30 and 4 rows" when there are several.
std::string PerGapText(const std::vector<GapRecovery>& perGap, const char* unitsWord) {
  if (perGap.size() < 2) return "";
  std::string text = "; after each gap: ";
  for (size_t i = 0; i < perGap.size(); ++i) {
    if (i > 0) text += i + 1 == perGap.size() ? " and " : ", ";
    text += std::to_string(perGap[i].units);
  }
  return text + " " + unitsWord;
}
const char* AfterWhat(uint64_t gaps) { return gaps == 1 ? "it" : "them"; }

struct KindRule {
  UnitRule rule;
  std::string container;   // local name of the element the units go back into
  const char* unitsWord;
  const char* unitWord;
};

KindRule RuleOf(ResumeKind kind) {
  switch (kind) {
    case ResumeKind::Worksheet: return {{{"row"}, "sheetData", true}, "sheetData", "rows", "row"};
    case ResumeKind::SharedStrings: return {{{"si"}, "sst", true}, "sst", "items", "item"};
    case ResumeKind::WordDocument: return {{{"p", "tbl", "sectPr"}, "body", false}, "body", "paragraphs and tables", "paragraph or table"};
    case ResumeKind::Slide:
      return {{{"sp", "pic", "grpSp", "graphicFrame", "cxnSp", "contentPart"}, "spTree", false}, "spTree", "shapes", "shape"};
  }
  return {};
}

// A body's last section properties, as a reader wants them when none survived: A4, margins of an inch.
std::string DefaultSectionProperties() {
  return "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" "
         "w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>";
}

// Where a row or shared-string item that starts at `lt` (its start tag's name `qname`, a local
// name of `local`) ends, npos when not before `limit`.
size_t UnitEnd(std::string_view data, size_t lt, size_t limit, std::string_view qname) {
  const size_t tagEnd = MarkupEnd(data, lt, limit);
  if (tagEnd == std::string_view::npos) return std::string_view::npos;
  if (data[tagEnd - 2] == '/') return tagEnd;
  // Neither a row nor an item holds another of its kind: it ends at the first end tag of its name.
  const std::string close = "</" + std::string(qname) + ">";
  const size_t end = data.substr(0, limit).find(close, tagEnd);
  return end == std::string_view::npos ? std::string_view::npos : end + close.size();
}

// The rows of a worksheet or the items of a shared-string table kept before damage at `limit`:
// the last whole one goes, for the bytes a decoder gave just before the damage showed may be
// garbage that copied its end from elsewhere ("<v>4</v></c></row>" cut from "<v>49.25</v>").
// In a table of shared strings, which lists each text once, an item that repeats an earlier
// one is such garbage too (a stretch of zeros decodes into copies of what stands just before
// it): the start ends before the earlier one, for the garbage began after it at the earliest.
// The last one stays when it ends within the `vouched` bytes, which no garbage reached.
size_t LastWholeUnitStart(std::string_view data, size_t limit, ResumeKind kind, size_t vouched, const std::function<void(size_t)>& release) {
  const std::string_view local = kind == ResumeKind::Worksheet ? "row" : "si";
  PassRelease passed(data, release);
  std::optional<size_t> lastStart;
  size_t lastEnd = 0;
  std::unordered_map<std::string_view, size_t> seen;  // an item's text: where it starts
  size_t pos = NextLt(data, 0, limit);
  for (uint64_t tags = 0; pos < limit; ++tags) {
    if (tags % 4096 == 0) ThrowIfStopped();
    passed.Passed(pos);
    const size_t end = MarkupEnd(data, pos, limit);
    if (end == std::string_view::npos) break;
    const std::string_view tag = data.substr(pos, end - pos);
    size_t next = end;
    if (tag[1] != '/' && tag[1] != '!' && tag[1] != '?' && LocalName(TagName(tag)) == local) {
      const size_t unitEnd = UnitEnd(data, pos, limit, TagName(tag));
      if (unitEnd == std::string_view::npos) break;
      if (kind == ResumeKind::SharedStrings) {
        const auto [earlier, added] = seen.emplace(data.substr(pos, unitEnd - pos), pos);
        if (!added) return earlier->second;
      }
      lastStart = pos;
      lastEnd = unitEnd;
      next = unitEnd;
    }
    pos = NextLt(data, next, limit);
  }
  if (lastStart && lastEnd <= vouched) return lastEnd;
  return lastStart.value_or(limit);
}

}  // namespace

std::optional<ResumeKind> ResumeKindOf(std::string_view part) {
  auto flatIn = [&](std::string_view folder) {
    return part.starts_with(folder) && part.ends_with(".xml") && part.find('/', folder.size()) == std::string_view::npos;
  };
  if (flatIn("xl/worksheets/")) return ResumeKind::Worksheet;
  if (part == "xl/sharedStrings.xml") return ResumeKind::SharedStrings;
  if (part == "word/document.xml") return ResumeKind::WordDocument;
  if (flatIn("ppt/slides/")) return ResumeKind::Slide;
  return std::nullopt;
}

size_t KeptStartEnd(std::string_view data, size_t limit, ResumeKind kind, bool cutShort, uint64_t vouched, bool vouchedOnly,
                    const std::function<void(size_t)>& release) {
  limit = std::min(limit, data.size());
  const size_t vouchedEnd = static_cast<size_t>(std::min<uint64_t>(vouched, limit));
  if (kind == ResumeKind::Worksheet || kind == ResumeKind::SharedStrings) return LastWholeUnitStart(data, limit, kind, vouchedEnd, release);
  const std::optional<std::string_view> root = RootStartTag(data, limit);
  if (!root) return limit;
  const std::string ns(PrefixOf(TagName(*root)));
  if (kind == ResumeKind::Slide) {
    // The shape tree's own shapes, as a document's body's paragraphs: a shape the cut or the
    // damage went through would show a line of its text cut short, or garbage, as if whole.
    const std::string treeOpen = "<" + (ns.empty() ? std::string("spTree") : ns + ":spTree");
    const size_t at = data.substr(0, limit).find(treeOpen);
    if (at == std::string_view::npos) return limit;
    const size_t treeEnd = MarkupEnd(data, at, limit);
    if (treeEnd == std::string_view::npos) return limit;
    // The walk starts inside the tree: every unit it meets at the top is the tree's own.
    const StretchUnits found = FindUnits(data, treeEnd, limit, UnitRule{RuleOf(ResumeKind::Slide).rule.units, "spTree", true});
    // With no whole shape the tree's own properties stay, whatever the pass over incomplete
    // elements makes of a shape begun after them.
    // A slide's shapes are few and large: losing the last whole one as well would cost most of
    // a slide whose damage is exactly where it shows (stored data), so it stays, cut or damaged.
    // With none whole, the tree's own properties go too (damage there decodes into garbage
    // inside them): the pass over incomplete elements gives the tree empty ones.
    const size_t whole = found.units.empty() ? std::string_view::npos : found.units.back().end;
    const size_t partStart = whole == std::string_view::npos ? treeEnd : whole;
    // Of the shape the cut or the damage went through, its whole paragraphs of text stay (of a
    // table, its whole cells: the pass over incomplete elements fills the row the cut went
    // through with empty ones up to the table's grid); the shape closes around them whole.
    const std::string_view partial = data.substr(partStart, limit - partStart);
    const std::string_view end = partial.find("<a:tbl") != std::string_view::npos ? "</a:tc>" : "</a:p>";
    const size_t last = partial.rfind(end);
    return last == std::string_view::npos ? partStart : partStart + last + end.size();
  }
  if (kind != ResumeKind::WordDocument) return limit;
  // Only the body's own paragraphs and tables count: a paragraph closed inside a table cell
  // would leave the table cut in the middle. With no whole one, the body is kept empty rather
  // than with the start of a paragraph that may be the damage's.
  const std::string bodyOpen = "<" + (ns.empty() ? std::string("body") : ns + ":body");
  for (size_t at = data.substr(0, limit).find(bodyOpen); at != std::string_view::npos;
       at = data.substr(0, limit).find(bodyOpen, at + 1)) {
    const char after = at + bodyOpen.size() < limit ? data[at + bodyOpen.size()] : '\0';
    if (after != '>' && after != ' ' && after != '\t' && after != '\r' && after != '\n') continue;
    const size_t bodyEnd = MarkupEnd(data, at, limit);
    if (bodyEnd == std::string_view::npos) return limit;
    const StretchUnits found = FindUnits(data, bodyEnd, limit, UnitRule{{"p", "tbl"}, "body", true});
    if (vouchedOnly) {
      size_t end = bodyEnd;
      for (const Unit& unit : found.units)
        if (unit.end <= vouchedEnd) end = unit.end;
      return end;
    }
    if (cutShort) return found.units.empty() ? bodyEnd : found.units.back().end;
    // The last whole one goes too: garbage can copy a paragraph's end from elsewhere and close it.
    // Not when it ends within the vouched bytes: the garbage began after them.
    if (!found.units.empty() && found.units.back().end <= vouchedEnd) return found.units.back().end;
    return found.units.size() < 2 ? bodyEnd : found.units[found.units.size() - 2].end;
  }
  return limit;
}

ResumedPart ResumeAfterGaps(std::string_view data, const GapList& gaps, ResumeKind kind, const XmlSalvage& prefix,
                            const std::function<bool(uint64_t)>& confirmCount, const std::function<void(std::string_view)>* write,
                            const std::function<void(size_t)>& release) {
  ResumedPart result;
  PassRelease passed(data, release);
  for (size_t i = 0; i < gaps.size(); ++i) result.gaps += gaps[i].damaged ? 1 : 0;
  result.unitsBefore = prefix.salvaged ? prefix.unitsKept : 0;
  if (gaps.empty()) return result;
  const KindRule rule = RuleOf(kind);
  const size_t firstGap = static_cast<size_t>(std::min<uint64_t>(gaps.front().start, data.size()));
  size_t lastStretch = gaps.size();  // the gap the last known stretch follows
  for (size_t i = gaps.size(); i-- > 0 && lastStretch == gaps.size();) {
    auto [from, to] = StretchAfter(data, gaps, i);
    if (to > from) lastStretch = i;
  }
  if (lastStretch == gaps.size()) return result;

  // The start of the part as it stood before the first gap tells the names and namespaces.
  std::optional<std::string_view> rootTag = prefix.salvaged ? RootStartTag(data, firstGap) : std::nullopt;
  std::string rootName = rootTag ? std::string(TagName(*rootTag)) : "";
  std::string ns = rootTag ? std::string(PrefixOf(rootName)) : "";

  std::vector<Unit> units;
  StretchUnits last;
  SheetItems sheetItems;  // a worksheet's whole rows and cells of cut rows, in order
  // A worksheet's rows and cells are put in order as they are found, and only those that fit
  // are held: a damaged sheet's stretches may hold hundreds of thousands of cells that do not.
  // That takes the last kept row's number, known here unless the start is kept without its
  // root's start tag.
  const bool orderAsFound = kind == ResumeKind::Worksheet && (rootTag || !prefix.salvaged);
  std::optional<RowsInOrder> order;
  if (orderAsFound) {
    const std::string rowName = ns.empty() ? std::string("row") : ns + ":row";
    const std::optional<uint64_t> lastRow = prefix.salvaged ? LastRowNumber(std::string_view(prefix.xml).substr(0, prefix.bytesKept), rowName) : 0;
    if (lastRow) order.emplace(*lastRow);
  }
  uint64_t itemsFound = 0;
  std::optional<Unit> firstItem;
  std::vector<SheetItem> found;
  for (size_t i = 0; i <= lastStretch; ++i) {
    const auto [from, to] = StretchAfter(data, gaps, i);
    if (to <= from) continue;
    if (kind == ResumeKind::Worksheet) {
      found.clear();
      FindRowsAndCellsInPieces(data, from, to, found, passed);
      passed.Passed(to);
      if (!firstItem && !found.empty()) firstItem = found.front().unit;
      itemsFound += found.size();
      if (!orderAsFound) {
        sheetItems.insert(sheetItems.end(), found.begin(), found.end());
      } else if (order) {
        for (const SheetItem& item : found) {
          if (order->Fits(item)) sheetItems.push_back(item);
          else ++result.unitsLeftOut;
        }
      }
      continue;
    }
    StretchUnits found = FindUnits(data, from, to, rule.rule);
    units.insert(units.end(), found.units.begin(), found.units.end());
    if (i == lastStretch) last = found;
  }
  std::vector<SheetItem>().swap(found);
  units.reserve(units.size() + sheetItems.size());
  for (const SheetItem& item : sheetItems) units.push_back(item.unit);
  if (kind == ResumeKind::Worksheet ? itemsFound == 0 : units.empty()) return result;
  if (orderAsFound && !order) {
    result.unitsLeftOut = itemsFound;
    return result;
  }
  if (!rootTag) {
    // The units tell the prefix of their names.
    const Unit first = firstItem ? *firstItem : units.front();
    std::string_view name = TagName(data.substr(first.start, first.end - first.start));
    ns = std::string(PrefixOf(name));
  }
  auto qualified = [&](std::string_view local) { return ns.empty() ? std::string(local) : ns + ":" + std::string(local); };

  std::string trailer;  // a document's section properties, after its paragraphs and tables
  if (kind == ResumeKind::Worksheet && !orderAsFound) {
    std::optional<uint64_t> lastRow = prefix.salvaged ? LastRowNumber(std::string_view(prefix.xml).substr(0, prefix.bytesKept), qualified("row")) : 0;
    if (!lastRow) {
      result.unitsLeftOut = units.size();
      return result;
    }
    sheetItems = RowsAndCellsInOrder(sheetItems, *lastRow, &result.unitsLeftOut);
    units.clear();
    units.reserve(sheetItems.size());
    for (const SheetItem& item : sheetItems) units.push_back(item.unit);
  } else if (kind == ResumeKind::WordDocument) {
    // Section properties end the body; any that stand before a paragraph are not the body's.
    std::vector<Unit> flow;
    for (size_t i = 0; i < units.size(); ++i) {
      std::string_view tag = data.substr(units[i].start, units[i].end - units[i].start);
      if (LocalName(TagName(tag)) == "sectPr") {
        if (i + 1 == units.size()) trailer = std::string(tag);
        continue;
      }
      flow.push_back(units[i]);
    }
    units = std::move(flow);
  } else if (kind == ResumeKind::SharedStrings) {
    // Only the items of the last stretch, and only when it reaches the table's end, have a
    // known index: counted back from the item count the table's start declares.
    auto declared = rootTag ? xml::AttributeValue(*rootTag, "uniqueCount") : std::nullopt;
    std::optional<uint64_t> declaredTotal = declared ? Number(*declared) : std::nullopt;
    const uint64_t* total = declaredTotal ? &*declaredTotal : nullptr;
    const uint64_t tail = last.units.size();
    // What the kept start left out before the first gap was lost too.
    uint64_t lostBytes = gaps.front().start - std::min<uint64_t>(gaps.front().start, prefix.bytesKept);
    bool lengthsKnown = true;
    for (size_t i = 0; i < gaps.size(); ++i) {
      const ByteGap g = gaps[i];
      lostBytes += g.end - g.start;
      lengthsKnown = lengthsKnown && g.lengthKnown;
    }
    // Every lost item took at least "<si/>": more than the lost bytes can hold means the
    // count is not this table's.
    const uint64_t room = (lengthsKnown ? lostBytes : data.size()) / 5 + 1;
    if (!total || !last.parentClosed || !last.sound || tail == 0 || *total < prefix.unitsKept + tail ||
        *total - prefix.unitsKept - tail > room || !confirmCount || !confirmCount(*total)) {
      result.unitsLeftOut = units.size();
      return result;
    }
    result.unitsLeftOut = units.size() - tail;
    units = last.units;
    const uint64_t firstTail = *total - tail;
    std::string open(*rootTag), close = "</" + rootName + ">";
    if (ParsingUnits(data, units, open, close).size() != units.size()) {
      result.unitsLeftOut += units.size();
      return result;
    }
    // The kept start's counts were set to what it holds, which may have shortened its start tag.
    uint64_t keptEnd = prefix.bytesKept;
    if (const std::optional<std::string_view> written = RootStartTag(prefix.xml, prefix.xml.size()); written && written->size() < rootTag->size())
      keptEnd -= std::min<uint64_t>(keptEnd, rootTag->size() - written->size());
    Insertion point = InsertionPoint(prefix.xml, static_cast<size_t>(keptEnd), rootName);
    if (point.at == std::string::npos || point.replace) return result;
    std::string placeholders;
    for (uint64_t i = prefix.unitsKept; i < firstTail; ++i) placeholders += "<" + qualified("si") + "><" + qualified("t") + "/></" + qualified("si") + ">";
    std::string xml = prefix.xml.substr(0, point.at) + placeholders + JoinUnits(data, units) + prefix.xml.substr(point.at);
    size_t root = FindRootStartTag(xml);
    SetStartTagAttribute(xml, root, "uniqueCount", std::to_string(*total));
    SetStartTagAttribute(xml, root, "count", std::to_string(*total));
    if (!IsWellFormedXml(xml)) return result;
    result.resumed = true;
    if (write) (*write)(xml);
    else result.xml = std::move(xml);
    result.unitsResumed = tail;
    result.bytesResumed = UnitBytes(units);
    result.stringCount = *total;
    if (firstTail > prefix.unitsKept) result.lostStrings = StringRange{prefix.unitsKept, firstTail};
    result.perGap = PerGap(gaps, units, [](size_t u) { return u; });
    result.detail = GapsText(result.gaps) + ": " + Plural(tail, "item", "items") + " recovered after " + AfterWhat(result.gaps) + " at their own indexes";
    if (firstTail > prefix.unitsKept) result.detail += ", " + Plural(firstTail - prefix.unitsKept, "lost item", "lost items") + " left empty";
    return result;
  }

  // The units must parse with the namespaces of the part they go into.
  const char* defaultNs = kind == ResumeKind::Worksheet ? kSpreadsheetMain : nullptr;
  uint64_t rowsWritten = 0, cellsOfCutRows = 0, cutRows = 0;
  // A worksheet's kept units are a subsequence of its items, in the same order: the items
  // left out go from the list where it stands.
  auto keepItems = [&](const std::vector<Unit>& kept) {
    size_t j = 0, to = 0;
    for (const Unit& u : kept) {
      while (j < sheetItems.size() && sheetItems[j].unit.start != u.start) ++j;
      if (j < sheetItems.size()) sheetItems[to++] = sheetItems[j++];
    }
    sheetItems.resize(to);
  };
  auto bodyInto = [&](Pieces& out, const std::vector<Unit>& kept) {
    if (kind != ResumeKind::Worksheet) {
      for (const Unit& u : kept) out.View(data.substr(u.start, u.end - u.start));
      return;
    }
    keepItems(kept);
    rowsWritten = cellsOfCutRows = cutRows = 0;
    SheetDataInto(out, data, sheetItems, qualified("row"), &rowsWritten, &cellsOfCutRows, &cutRows);
  };
  auto bodyOf = [&](const std::vector<Unit>& kept) {
    Pieces body;
    bodyInto(body, kept);
    return body.Join();
  };
  Pieces xml;
  std::string closeTag;
  if (rootTag) {
    size_t before = units.size();
    passed.Begin();
    units = ParsingUnits(data, units, *rootTag, "</" + rootName + ">", &passed);
    result.unitsLeftOut += before - units.size();
    if (units.empty()) return result;
    Insertion point = InsertionPoint(prefix.xml, prefix.bytesKept, qualified(rule.container));
    if (point.at == std::string::npos) {
      result.unitsLeftOut += units.size();
      return result;
    }
    const std::string_view kept(prefix.xml);
    xml.View(kept.substr(0, point.at));
    xml.Own(point.openTag);
    bodyInto(xml, units);
    if (kind == ResumeKind::WordDocument) xml.View(trailer);
    xml.Own(point.closeTag);
    xml.View(kept.substr(point.at + point.replace));
  } else {
    if (kind == ResumeKind::Slide) {
      // A slide's tree needs its group properties first; without the start of the slide the
      // shapes have no tree to stand in that the salvage could honestly write.
      result.unitsLeftOut = units.size();
      return result;
    }
    std::string rootLocal = kind == ResumeKind::Worksheet ? "worksheet" : "document";
    std::vector<std::string> chain{qualified(rule.container)};
    // The wrapper's own start tag declares what the units need; check them against it.
    std::string body = bodyOf(units);
    std::string full = Wrapper(qualified(rootLocal), chain, body, "", defaultNs);
    size_t tagStart = FindRootStartTag(full);
    size_t tagEnd = MarkupEnd(full, tagStart, full.size());
    std::string open = full.substr(tagStart, tagEnd - tagStart);
    size_t before = units.size();
    units = ParsingUnits(data, units, open, "</" + qualified(rootLocal) + ">");
    result.unitsLeftOut += before - units.size();
    if (units.empty()) return result;
    if (kind == ResumeKind::WordDocument && trailer.empty()) trailer = DefaultSectionProperties();
    xml.Own(Wrapper(qualified(rootLocal), chain, bodyOf(units) + (kind == ResumeKind::WordDocument ? trailer : ""), "", defaultNs));
  }
  if (!ViewsParse(xml.views, passed)) {
    result.unitsLeftOut += units.size();
    return result;
  }
  result.resumed = true;
  if (write) {
    passed.Begin();
    for (std::string_view piece : xml.views) {
      // A piece may be most of the part: it goes in slices, each let go once written.
      for (size_t at = 0; at < piece.size(); at += kResumePiece) {
        (*write)(piece.substr(at, kResumePiece));
        passed.Passed(piece.substr(0, std::min(piece.size(), at + kResumePiece)));
      }
    }
  } else {
    result.xml = xml.Join();
  }
  result.unitsResumed = kind == ResumeKind::Worksheet ? rowsWritten : units.size();
  result.bytesResumed = UnitBytes(units);
  if (kind == ResumeKind::Worksheet) {
    // The cells of one cut row are one row.
    result.perGap = PerGap(gaps, units, [&](size_t u) { return u < sheetItems.size() ? sheetItems[u].row : 0; });
  } else {
    result.perGap = PerGap(gaps, units, [](size_t u) { return u; });
  }
  result.detail = GapsText(result.gaps) + ": " + Plural(result.unitsResumed, rule.unitWord, rule.unitsWord) + " recovered after " + AfterWhat(result.gaps);
  if (cutRows) result.detail += " (" + Plural(cutRows, "of them", "of them") + " in part: " + Plural(cellsOfCutRows, "whole cell", "whole cells") + ")";
  if (!rootTag) result.detail += " (start of the part lost: standard wrapper written)";
  if (result.unitsLeftOut) result.detail += ", " + std::to_string(result.unitsLeftOut) + " left out (place not certain)";
  result.detail += PerGapText(result.perGap, rule.unitsWord);
  return result;
}

std::optional<std::string> DropValuesOfLostStrings(std::string_view sheetXml, const StringRange& lost, uint64_t* dropped) {
  std::string out;
  size_t copied = 0;
  uint64_t count = 0;
  for (size_t lt = sheetXml.find('<'); lt != std::string_view::npos; lt = sheetXml.find('<', lt + 1)) {
    size_t end = MarkupEnd(sheetXml, lt, sheetXml.size());
    if (end == std::string_view::npos) break;
    std::string_view tag = sheetXml.substr(lt, end - lt);
    if (tag[1] == '/' || tag[1] == '!' || tag[1] == '?' || tag[tag.size() - 2] == '/') {
      lt = end - 1;
      continue;
    }
    std::string_view qname = TagName(tag);
    auto type = xml::AttributeValue(tag, "t");
    if (LocalName(qname) != "c" || !type || *type != "s") {
      lt = end - 1;
      continue;
    }
    // A cell holds no nested cell: its content runs to the first end tag of its name.
    std::string closeTag = "</" + std::string(qname) + ">";
    size_t close = sheetXml.find(closeTag, end);
    if (close == std::string_view::npos) break;
    std::string ns(qname.substr(0, qname.size() - LocalName(qname).size()));
    std::string vOpen = "<" + ns + "v>", vClose = "</" + ns + "v>";
    std::string_view inner = sheetXml.substr(end, close - end);
    size_t v = inner.find(vOpen), vEnd = inner.find(vClose);
    auto index = v != std::string_view::npos && vEnd != std::string_view::npos && vEnd > v
                     ? Number(inner.substr(v + vOpen.size(), vEnd - v - vOpen.size()))
                     : std::nullopt;
    if (index && lost.Contains(*index)) {
      // The cell keeps its place and format, without a type that no longer has a value.
      std::string start(tag);
      size_t t = start.find(" t=");
      if (t != std::string::npos) {
        size_t valueEnd = start.find(start[t + 3], t + 4);
        start.erase(t, valueEnd + 1 - t);
      }
      out.append(sheetXml.substr(copied, lt - copied));
      out += start;
      out.append(inner.substr(0, v));
      out.append(inner.substr(vEnd + vClose.size()));
      copied = close;
      ++count;
    }
    lt = close + closeTag.size() - 1;
  }
  if (count == 0) return std::nullopt;
  out.append(sheetXml.substr(copied));
  if (dropped) *dropped = count;
  return out;
}

std::optional<std::string> CutAtBrokenNumbering(std::string_view sheetXml, uint64_t* rowsDropped, uint64_t* rowsKept,
                                                const std::function<void(size_t)>& release) {
  PassRelease passed(sheetXml, release);
  std::vector<size_t> rowStarts;
  size_t broken = std::string_view::npos;  // index into rowStarts of the first broken row
  uint64_t lastRow = 0, lastColumn = 0, row = 0;
  bool inRow = false, numeric = false;
  size_t sheetDataEnd = std::string_view::npos;
  for (size_t lt = sheetXml.find('<'); lt != std::string_view::npos && broken == std::string_view::npos; lt = sheetXml.find('<', lt + 1)) {
    passed.Passed(lt);
    size_t end = MarkupEnd(sheetXml, lt, sheetXml.size());
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view tag = sheetXml.substr(lt, end - lt);
    std::string_view local = LocalName(TagName(tag));
    if (tag[1] == '/') {
      if (local == "row") inRow = false;
      if (local == "sheetData") sheetDataEnd = lt;
    } else if (tag[1] != '!' && tag[1] != '?') {
      if (local == "row") {
        rowStarts.push_back(lt);
        auto r = xml::AttributeValue(tag, "r");
        auto number = r ? Number(*r) : std::nullopt;
        if (r && (!number || *number <= lastRow)) broken = rowStarts.size() - 1;
        row = number ? *number : lastRow + 1;
        lastRow = row;
        lastColumn = 0;
        inRow = tag[tag.size() - 2] != '/';
      } else if (local == "c" && inRow) {
        auto r = xml::AttributeValue(tag, "r");
        auto place = r ? CellPlace(*r) : std::nullopt;
        if (r && (!place || place->second != row || place->first <= lastColumn)) broken = rowStarts.size() - 1;
        if (place) lastColumn = place->first;
        auto type = xml::AttributeValue(tag, "t");
        numeric = !type || *type == "n";
      } else if (local == "v" && inRow && numeric) {
        // A number cell holds a number; garbage that parses seldom does.
        size_t textEnd = sheetXml.find('<', end);
        std::string value(sheetXml.substr(end, textEnd == std::string_view::npos ? 0 : textEnd - end));
        char* stop = nullptr;
        std::strtod(value.c_str(), &stop);
        if (value.empty() || stop != value.c_str() + value.size()) broken = rowStarts.size() - 1;
      }
    }
    lt = end - 1;
  }
  if (broken == std::string_view::npos) return std::nullopt;
  if (sheetDataEnd == std::string_view::npos) {
    std::string_view rest = sheetXml.substr(rowStarts[broken]);
    size_t close = rest.rfind("sheetData>");
    if (close == std::string_view::npos) return std::nullopt;
    sheetDataEnd = rowStarts[broken] + rest.rfind('<', close);
  }
  const size_t from = broken > 0 ? broken - 1 : 0;
  std::string out(sheetXml.substr(0, rowStarts[from]));
  out.append(sheetXml.substr(sheetDataEnd));
  if (!IsWellFormedXml(out)) return std::nullopt;
  if (rowsKept) *rowsKept = from;
  if (rowsDropped) {
    // Rows from the cut to the end of the sheet's data.
    uint64_t n = 0;
    for (size_t at = rowStarts[from]; at < sheetDataEnd; at = sheetXml.find('<', at + 1)) {
      size_t e = MarkupEnd(sheetXml, at, sheetXml.size());
      if (e == std::string_view::npos) break;
      std::string_view t = sheetXml.substr(at, e - at);
      if (t[1] != '/' && LocalName(TagName(t)) == "row") ++n;
    }
    *rowsDropped = n;
  }
  return out;
}

}  // namespace salvage
