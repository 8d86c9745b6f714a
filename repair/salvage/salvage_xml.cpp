// A careful scanner that finds where a damaged XML part stops making sense and the cut points
// before it where the part can be closed; libxml2 has the last word on what is well-formed.
#include "repair/salvage/salvage_xml.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "port/file_io.h"
#include "port/files.h"
#include "port/mapped_file.h"
#include "port/text.h"
#include "repair/salvage/cell_references.h"
#include "repair/salvage/parallel_chunks.h"
#include "xml/characters.h"
#include "xml/markup.h"
#include "xml/names.h"
#include "xml/xml_tree.h"

namespace salvage {
namespace {

using xml::IsXmlSpace;

using xml::LocalName;

std::string_view Prefix(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon + 1);
}

struct OpenElement {
  std::string_view qname;
  int parent;           // index into the element table, -1 for the root
  int depth;            // 1 for the root
  size_t cutsAtOpen;    // cut points recorded before it opened
};

// A place where the input may be cut: everything before `pos` is kept and the elements from
// `open` up to the root are closed.
struct CutPoint {
  size_t pos;
  int open;            // innermost open element, -1 when the root has been closed
  uint64_t units;      // units complete at this point
  uint64_t unitsBegun; // units begun (complete or not) at this point
  bool sheetDataSeen;  // a sheetData start tag lies before `pos`
};

class Scanner {
 public:
  Scanner(std::string_view data, size_t limit, XmlPartKind kind) : m_data(data), m_limit(limit), m_kind(kind) {}

  // Keeps only the last cut point, with the elements open there: memory follows the nesting,
  // not the number of cut points (a cut after every row, string or token).
  void KeepLastCutOnly() { m_lastOnly = true; }
  // Called with the offset reached, every `every` bytes of the scan.
  void OnProgress(std::function<void(size_t)> progress, size_t every) {
    m_progress = std::move(progress);
    m_progressEvery = every;
  }

  // Walks tokens from the start to the limit or to the first token that makes no sense;
  // collects cut points. The scan stops at the first inconsistency: everything after it is
  // treated as damaged even if it would parse again later.
  void Run(size_t from = 0) {
    size_t pos = from;
    // A UTF-8 byte-order mark is part of a well-formed start.
    if (from == 0 && m_data.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    size_t report = m_progressEvery;
    while (pos < m_limit) {
      size_t next = m_data[pos] == '<' ? Markup(pos) : Text(pos);
      if (next == std::string_view::npos) break;
      pos = next;
      if (m_progress && pos >= report) {
        m_progress(pos);
        report = pos + m_progressEvery;
      }
    }
    m_stoppedAt = pos;
  }

  // Makes the scan go on from inside the root: `chain` (outermost first) is open, as a scan
  // from the start would have them at the place Run then starts from. Only with KeepLastCutOnly.
  void Seed(const std::vector<OpenElement>& chain, bool sheetDataSeen) {
    m_elements.clear();
    for (const OpenElement& e : chain) {
      m_elements.push_back(e);
      m_elements.back().parent = static_cast<int>(m_elements.size()) - 2;
      m_elements.back().cutsAtOpen = 0;
    }
    m_current = static_cast<int>(m_elements.size()) - 1;
    m_rootSeen = true;
    m_sheetDataSeen = sheetDataSeen;
  }

  // Where Run stopped: the limit when every token before it made sense.
  size_t StoppedAt() const { return m_stoppedAt; }
  // The elements open where Run stopped, outermost first.
  std::vector<OpenElement> OpenChain() const {
    std::vector<OpenElement> chain;
    for (int open = m_current; open >= 0; open = m_elements[open].parent) chain.insert(chain.begin(), m_elements[open]);
    return chain;
  }
  bool SheetDataSeen() const { return m_sheetDataSeen; }
  uint64_t Units() const { return m_units; }

  // With KeepLastCutOnly: the last cut point (its `open` is meaningless) and the elements open
  // there, innermost first.
  bool HasLastCut() const { return m_hasLast; }
  const CutPoint& LastCut() const { return m_last; }
  const std::vector<OpenElement>& LastChain() const { return m_lastChain; }

  const std::vector<CutPoint>& Cuts() const { return m_cuts; }
  const std::vector<OpenElement>& Elements() const { return m_elements; }
  size_t RootTag() const { return m_rootTag; }
  uint64_t UnitsBegun() const { return m_unitsBegun; }

 private:
  bool Sees(size_t pos, std::string_view text) const {
    return pos + text.size() <= m_limit && m_data.substr(pos, text.size()) == text;
  }
  size_t Find(size_t from, std::string_view text) const {
    size_t at = m_data.substr(0, m_limit).find(text, from);
    return at == std::string_view::npos ? at : at + text.size();
  }

  void AddCut(size_t pos) {
    if (!m_rootSeen) return;
    if (m_kind == XmlPartKind::Worksheet && m_current >= 0) {
      const OpenElement& top = m_elements[m_current];
      if (!(top.depth == 1 || (top.depth == 2 && LocalName(top.qname) == "sheetData"))) return;
    }
    if (m_kind == XmlPartKind::SharedStrings && m_current >= 0 && m_elements[m_current].depth != 1) return;
    if (m_lastOnly) {
      m_hasLast = true;
      m_last = {pos, -1, m_units, m_unitsBegun, m_sheetDataSeen};
      m_lastChain.clear();
      for (int open = m_current; open >= 0; open = m_elements[open].parent) m_lastChain.push_back(m_elements[open]);
      return;
    }
    m_cuts.push_back({pos, m_current, m_units, m_unitsBegun, m_sheetDataSeen});
  }

  // Whether an element named `qname` opening or closing under the current one is a unit.
  bool IsUnit(std::string_view qname, int parent) const {
    if (parent < 0) return false;
    const OpenElement& p = m_elements[parent];
    if (m_kind == XmlPartKind::Worksheet) return LocalName(qname) == "row" && p.depth == 2 && LocalName(p.qname) == "sheetData";
    if (m_kind == XmlPartKind::SharedStrings) return LocalName(qname) == "si" && p.depth == 1;
    return true;
  }

  // Character data from `pos` to the next '<'. Entity references must be complete.
  size_t Text(size_t pos) {
    size_t end = pos;
    while (end < m_limit && m_data[end] != '<') {
      char c = m_data[end];
      if (m_current < 0 && !IsXmlSpace(c)) return std::string_view::npos;  // text outside the root
      if (c == '&') {
        size_t semi = end + 1;
        while (semi < m_limit && semi - end < 40 && m_data[semi] != ';' && m_data[semi] != '<' && !IsXmlSpace(m_data[semi])) ++semi;
        if (semi >= m_limit || m_data[semi] != ';' || semi == end + 1) {
          // A reference that never ends: the text before it is still good.
          if (m_kind == XmlPartKind::Generic && end > pos) AddCut(end);
          return std::string_view::npos;
        }
        end = semi + 1;
        continue;
      }
      ++end;
    }
    if (m_kind == XmlPartKind::Generic) AddCut(end);
    return end;
  }

  size_t Markup(size_t pos) {
    // The byte after '<' tells most markup apart without comparing whole openers.
    const char second = pos + 1 < m_limit ? m_data[pos + 1] : '\0';
    if (second != '?' && second != '!') return second == '/' ? EndTag(pos) : StartTag(pos);
    if (Sees(pos, "<?")) {
      size_t end = Find(pos + 2, "?>");
      if (end == std::string_view::npos) return end;
      AddCut(end);
      return end;
    }
    if (Sees(pos, "<!--")) {
      size_t end = Find(pos + 4, "-->");
      if (end == std::string_view::npos) return end;
      AddCut(end);
      return end;
    }
    if (Sees(pos, "<![CDATA[")) {
      if (m_current < 0) return std::string_view::npos;
      size_t end = Find(pos + 9, "]]>");
      if (end == std::string_view::npos) return end;
      AddCut(end);
      return end;
    }
    if (Sees(pos, "<!")) return std::string_view::npos;  // document types have no place in a package part
    if (Sees(pos, "</")) return EndTag(pos);
    return StartTag(pos);
  }

  size_t Name(size_t pos) const {
    const size_t end = xml::NameEnd(m_data.data(), pos, m_limit);
    return end == pos ? std::string_view::npos : end;
  }

  size_t SkipSpace(size_t pos) const {
    while (pos < m_limit && IsXmlSpace(m_data[pos])) ++pos;
    return pos;
  }

  size_t EndTag(size_t pos) {
    size_t nameEnd = Name(pos + 2);
    if (nameEnd == std::string_view::npos || m_current < 0) return std::string_view::npos;
    std::string_view name = m_data.substr(pos + 2, nameEnd - pos - 2);
    size_t end = SkipSpace(nameEnd);
    if (end >= m_limit || m_data[end] != '>') return std::string_view::npos;
    const OpenElement& top = m_elements[m_current];
    if (top.qname != name) return std::string_view::npos;
    int parent = top.parent;
    if (IsUnit(name, parent)) ++m_units;
    // An element no cut point refers to is not needed again: dropping it keeps the table as
    // small as the nesting rather than as large as the part (rows and cells of a big sheet).
    if (m_current == static_cast<int>(m_elements.size()) - 1 && (m_lastOnly || top.cutsAtOpen == m_cuts.size())) m_elements.pop_back();
    m_current = parent;
    AddCut(end + 1);
    return end + 1;
  }

  size_t StartTag(size_t pos) {
    if (m_rootSeen && m_current < 0) return std::string_view::npos;  // a second root
    size_t nameEnd = Name(pos + 1);
    if (nameEnd == std::string_view::npos) return nameEnd;
    std::string_view name = m_data.substr(pos + 1, nameEnd - pos - 1);
    size_t at = nameEnd;
    for (;;) {
      size_t afterSpace = SkipSpace(at);
      if (afterSpace >= m_limit) return std::string_view::npos;
      char c = m_data[afterSpace];
      if (c == '>' || c == '/') {
        bool empty = c == '/';
        size_t end = afterSpace + (empty ? 2 : 1);
        if (empty && (afterSpace + 1 >= m_limit || m_data[afterSpace + 1] != '>')) return std::string_view::npos;
        return Opened(pos, name, empty, end);
      }
      if (afterSpace == at) return std::string_view::npos;  // attributes need space before them
      size_t attrEnd = Name(afterSpace);
      if (attrEnd == std::string_view::npos) return attrEnd;
      size_t eq = SkipSpace(attrEnd);
      if (eq >= m_limit || m_data[eq] != '=') return std::string_view::npos;
      size_t quote = SkipSpace(eq + 1);
      if (quote >= m_limit || (m_data[quote] != '"' && m_data[quote] != '\'')) return std::string_view::npos;
      size_t close = quote + 1;
      while (close < m_limit && m_data[close] != m_data[quote] && m_data[close] != '<') ++close;
      if (close >= m_limit || m_data[close] != m_data[quote]) return std::string_view::npos;
      at = close + 1;
    }
  }

  size_t Opened(size_t pos, std::string_view name, bool empty, size_t end) {
    if (!m_rootSeen) m_rootTag = pos;
    m_rootSeen = true;
    int parent = m_current;
    bool unit = IsUnit(name, parent);
    if (unit) ++m_unitsBegun;
    if (m_kind == XmlPartKind::Worksheet && LocalName(name) == "sheetData" && parent >= 0 && m_elements[parent].depth == 1)
      m_sheetDataSeen = true;
    if (empty) {
      if (unit) ++m_units;
      if (parent < 0) m_current = -1;  // an empty root closes the document
    } else {
      m_elements.push_back({name, parent, parent < 0 ? 1 : m_elements[parent].depth + 1, m_cuts.size()});
      m_current = static_cast<int>(m_elements.size()) - 1;
    }
    AddCut(end);
    return end;
  }

  std::string_view m_data;
  size_t m_limit;
  XmlPartKind m_kind;
  std::vector<OpenElement> m_elements;
  std::vector<CutPoint> m_cuts;
  int m_current = -1;
  bool m_rootSeen = false;
  bool m_sheetDataSeen = false;
  size_t m_rootTag = std::string_view::npos;
  uint64_t m_units = 0;
  uint64_t m_unitsBegun = 0;
  bool m_lastOnly = false;
  bool m_hasLast = false;
  CutPoint m_last{};
  std::vector<OpenElement> m_lastChain;
  std::function<void(size_t)> m_progress;
  size_t m_progressEvery = 0;
  size_t m_stoppedAt = 0;
};

// The end tag of an element left open at a cut; a worksheet that had no sheetData yet gets the
// empty one it needs before its own end.
void AppendEndTag(std::string& out, const OpenElement& element, XmlPartKind kind, bool sheetDataSeen) {
  if (kind == XmlPartKind::Worksheet && element.depth == 1 && !sheetDataSeen) {
    out += "<";
    out += Prefix(element.qname);
    out += "sheetData/>";
  }
  out += "</";
  out += element.qname;
  out += ">";
}

// Pieces of a mapped part: its pages are let go of as each is done with.
constexpr size_t kReleaseEvery = 2u << 20;

// The end tags that close what is open at `cut`.
std::string EndTagsAt(const Scanner& scan, const CutPoint& cut, XmlPartKind kind) {
  std::string tags;
  const auto& elements = scan.Elements();
  for (int open = cut.open; open >= 0; open = elements[open].parent) AppendEndTag(tags, elements[open], kind, cut.sheetDataSeen);
  return tags;
}

// Whether the start kept at `cut`, closed, parses: read where it stands, for a candidate the
// parser refuses is not worth a copy of a large part. `release` is told how far it has read.
bool ClosedParses(std::string_view data, const Scanner& scan, const CutPoint& cut, XmlPartKind kind,
                  const std::function<void(size_t)>& release) {
  const std::string tags = EndTagsAt(scan, cut, kind);
  const std::string_view kept = data.substr(0, cut.pos);
  if (kept.size() + tags.size() == 0 || kept.size() + tags.size() > static_cast<size_t>(INT_MAX)) return false;
  size_t at = 0, released = 0;
  return xml::ParsesWithoutTree([&](char* out, size_t size) {
    size_t filled = 0;
    while (filled < size && at < kept.size() + tags.size()) {
      const bool inKept = at < kept.size();
      const std::string_view from = inKept ? kept.substr(at) : std::string_view(tags).substr(at - kept.size());
      const size_t n = std::min(size - filled, from.size());
      std::copy_n(from.data(), n, out + filled);
      filled += n;
      at += n;
    }
    if (release && std::min(at, kept.size()) - released >= kReleaseEvery) release(released = std::min(at, kept.size()));
    return filled;
  });
}

// `release`, when given, is told how far the copy has read: a mapped part's pages go as they
// are copied, and the part is not held twice.
std::string Close(std::string_view data, const Scanner& scan, const CutPoint& cut, XmlPartKind kind,
                  const std::function<void(size_t)>& release = {}) {
  // The end tags first: appended to the kept start, they would make a large part's copy grow
  // to twice its size.
  const std::string tags = EndTagsAt(scan, cut, kind);
  std::string out;
  out.reserve(cut.pos + tags.size());
  for (size_t at = 0; at < cut.pos;) {
    const size_t piece = release ? std::min(kReleaseEvery, cut.pos - at) : cut.pos - at;
    out.append(data.substr(at, piece));
    at += piece;
    if (release) release(at);
  }
  out.append(tags);
  return out;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

size_t FindDamageStart(std::string_view data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  size_t i = 0;
  while (i < n) {
    // Eight bytes at a time while they are all printable ASCII: the bulk of any part.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      const uint64_t high = word & 0x8080808080808080ull;
      const uint64_t control = (word - 0x2020202020202020ull) & ~word & 0x8080808080808080ull;
      if (high | control) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = bytes[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
      ++i;
      continue;
    }
    const xml::Utf8Step step = xml::DecodeUtf8(bytes + i, n - i);
    if (step.status != xml::Utf8Status::Ok || !xml::IsXmlChar(step.code)) return i;
    i += step.length;
  }
  return n;
}

// Only the prolog is read: what follows the root's start tag does not matter here.
size_t FindRootStartTag(std::string_view xml) {
  size_t pos = xml.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  for (;;) {
    while (pos < xml.size() && IsXmlSpace(xml[pos])) ++pos;
    if (pos + 1 >= xml.size() || xml[pos] != '<') return std::string_view::npos;
    std::string_view rest = xml.substr(pos);
    std::string_view closer = rest.starts_with("<?") ? "?>" : rest.starts_with("<!--") ? "-->" : "";
    if (!closer.empty()) {
      const size_t end = xml.find(closer, pos + 2);
      if (end == std::string_view::npos) return end;
      pos = end + closer.size();
      continue;
    }
    if (xml::NameEnd(xml.data(), pos + 1, xml.size()) == pos + 1) return std::string_view::npos;
    // The tag must end: a start tag cut short is no root yet.
    return xml::FindMarkupEnd(xml, pos).kind == xml::MarkupExtent::Whole ? pos : std::string_view::npos;
  }
}

bool SetStartTagAttribute(std::string& xml, size_t tagStart, std::string_view name, std::string_view value) {
  if (tagStart >= xml.size() || xml[tagStart] != '<') return false;
  xml::AttributeReader reader(std::string_view(xml).substr(tagStart));
  while (std::optional<xml::TagAttribute> a = reader.Next()) {
    if (a->name != name) continue;
    xml.replace(tagStart + a->valueBegin, a->value.size(), value);
    return true;
  }
  const size_t at = tagStart + reader.Position();
  if (at >= xml.size() || (xml[at] != '>' && xml[at] != '/')) return false;
  xml.insert(at, " " + std::string(name) + "=\"" + std::string(value) + "\"");
  return true;
}

namespace {

void Describe(XmlSalvage& result, XmlPartKind kind, uint64_t units, bool sheetDataSeen, size_t closed) {
  switch (kind) {
    case XmlPartKind::Worksheet:
      result.detail = Plural(units, "row kept", "rows kept");
      if (result.partialUnits) result.detail += ", " + Plural(result.partialUnits, "partial row dropped", "partial rows dropped");
      if (!sheetDataSeen) result.detail += ", empty sheetData added";
      break;
    case XmlPartKind::SharedStrings:
      result.detail = Plural(units, "string kept", "strings kept");
      if (result.partialUnits) result.detail += ", " + Plural(result.partialUnits, "partial string dropped", "partial strings dropped");
      break;
    case XmlPartKind::Generic:
      result.detail = "well-formed start kept, " + Plural(static_cast<uint64_t>(closed), "element closed", "elements closed");
      break;
  }
}

// Whether `data` may be a whole document, by its last bytes: a whole one ends in the end tag
// of its root, or in a comment or processing instruction after it. A start kept before damage
// seldom does, and is then not parsed in full only to fail at its end. Text not in an encoding
// that is ASCII where markup is gets the parse.
bool MayBeWhole(std::string_view data) {
  const size_t first = data.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  if (data.size() < first + 2 || data[first] != '<' || data[first + 1] == '\0') return true;
  const size_t end = data.find_last_not_of(" \t\r\n");
  if (data[end] != '>') return false;
  const size_t open = data.rfind('<', end);
  if (open == std::string_view::npos) return false;
  if (data.substr(open, 2) != "</") return true;
  const size_t root = FindRootStartTag(data);
  if (root == std::string_view::npos || root >= open) return true;
  auto nameAt = [&](size_t at) { return data.substr(at, xml::NameEnd(data.data(), at, end) - at); };
  const std::string_view closing = nameAt(open + 2);
  size_t after = open + 2 + closing.size();
  while (after < end && IsXmlSpace(data[after])) ++after;
  // Anything else between the name and the last '>' is not an end tag's (nor is "</a-->", a
  // comment's end): left to the parser.
  return after != end || closing.ends_with('-') || closing == nameAt(root + 1);
}

}  // namespace

XmlSalvage SalvageXml(std::string_view data, XmlPartKind kind, size_t goodSize, const std::function<void(size_t)>& release) {
  XmlSalvage result;
  if (MayBeWhole(data) && IsWellFormedXml(data)) {
    result.wellFormed = true;
    result.bytesKept = data.size();
    result.detail = "intact";
    return result;
  }
  size_t limit = std::min(FindDamageStart(data), std::min(goodSize, data.size()));
  Scanner scan(data, limit, kind);
  if (release) scan.OnProgress(release, kReleaseEvery);
  scan.Run();
  const auto& cuts = scan.Cuts();

  // The scanner does not check everything (duplicate attributes, name classes, namespace
  // bindings); prefixes of a part damaged at one place parse up to that place, so search for
  // the last cut whose closed form parses, trying the last one first.
  // Only the cut chosen is copied: a large part is held once.
  size_t chosen = cuts.size();
  if (!cuts.empty()) {
    if (ClosedParses(data, scan, cuts.back(), kind, release)) {
      chosen = cuts.size() - 1;
    } else {
      size_t lo = 0, hi = cuts.size() - 1;  // search among [lo, hi)
      while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (ClosedParses(data, scan, cuts[mid], kind, release)) {
          chosen = mid;
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
    }
  }
  if (chosen == cuts.size()) {
    result.bytesDropped = data.size();
    result.detail = "no well-formed start";
    return result;
  }
  const CutPoint& cut = cuts[chosen];
  result.salvaged = true;
  result.bytesKept = cut.pos;
  result.bytesDropped = data.size() - cut.pos;
  result.unitsKept = cut.units;
  // Units begun after the cut and before the scan stopped; a tag cut in its middle counts too.
  uint64_t begun = scan.UnitsBegun();
  result.partialUnits = kind != XmlPartKind::Generic && begun > cut.units ? begun - cut.units : 0;
  if (result.partialUnits == 0 && kind != XmlPartKind::Generic && cut.open >= 0 && limit > cut.pos) {
    // Something began where units live and broke before its start tag was even complete.
    const OpenElement& open = scan.Elements()[cut.open];
    bool amongUnits = kind == XmlPartKind::SharedStrings || LocalName(open.qname) == "sheetData";
    std::string_view rest = data.substr(cut.pos, limit - cut.pos);
    if (amongUnits && rest.find_first_not_of(" \t\r\n") != std::string_view::npos) result.partialUnits = 1;
  }
  result.xml = Close(data, scan, cut, kind, release);

  if (kind == XmlPartKind::SharedStrings) {
    std::string count = std::to_string(cut.units);
    size_t root = scan.RootTag();
    SetStartTagAttribute(result.xml, root, "count", count);
    SetStartTagAttribute(result.xml, root, "uniqueCount", count);
  }
  size_t closed = 0;
  for (int open = cut.open; open >= 0; open = scan.Elements()[open].parent) ++closed;
  Describe(result, kind, cut.units, cut.sheetDataSeen, closed);
  return result;
}

namespace {

// A part mapped read-only. Pages the scan has passed are handed back, so the memory a salvage
// holds stays the same whatever the part's size; a page touched again is read again.
using MappedPart = port::MappedFile;

// FindDamageStart over the mapping piece by piece; a sequence cut by a piece's end is looked
// at again with the next piece.
size_t FindDamageStartMapped(const MappedPart& part, size_t limit) {
  std::string_view data = part.Data().substr(0, limit);
  size_t at = 0;
  while (at < data.size()) {
    const size_t piece = std::min(kReleaseEvery, data.size() - at);
    // Four more bytes let a sequence that begins inside the piece be checked whole.
    const std::string_view window = data.substr(at, std::min(piece + 4, data.size() - at));
    const size_t found = FindDamageStart(window);
    if (found < piece || at + window.size() == data.size()) {
      part.Release(at);
      return at + found;
    }
    // At or past the piece's end, on a sequence's first byte.
    at += found;
    part.Release(at);
  }
  return data.size();
}

bool WriteAll(port::FileHandle fd, std::string_view bytes) { return port::WriteToFile(fd, bytes.data(), bytes.size()) == bytes.size(); }

// Writes the input's first cut.pos bytes and the closing tags; a shared-string table's root
// tag gets the count of what was kept. False when the file can't be written.
bool WriteCandidate(const MappedPart& part, size_t rootTag, const std::vector<OpenElement>& chain, const CutPoint& cut, XmlPartKind kind,
                    const std::string& outPath) {
  const port::FileHandle fd = port::CreateFileForWriting(port::WidePath(outPath), 0600);
  if (fd == port::kNoFile) return false;
  std::string_view data = part.Data();
  size_t at = 0;
  bool ok = true;
  if (kind == XmlPartKind::SharedStrings && rootTag < cut.pos) {
    const size_t root = rootTag;
    // The scanner took the tag whole: its end is the first '>' outside a quoted value.
    char quote = 0;
    size_t end = root;
    for (; end < cut.pos; ++end) {
      const char c = data[end];
      if (quote) quote = c == quote ? 0 : quote;
      else if (c == '"' || c == '\'') quote = c;
      else if (c == '>') break;
    }
    if (end < cut.pos) {
      std::string tag(data.substr(root, end + 1 - root));
      const std::string count = std::to_string(cut.units);
      SetStartTagAttribute(tag, 0, "count", count);
      SetStartTagAttribute(tag, 0, "uniqueCount", count);
      ok = WriteAll(fd, data.substr(0, root)) && WriteAll(fd, tag);
      at = end + 1;
    }
  }
  while (ok && at < cut.pos) {
    const size_t n = std::min(kReleaseEvery, cut.pos - at);
    ok = WriteAll(fd, data.substr(at, n));
    at += n;
    part.Release(at);
  }
  std::string closing;
  for (const OpenElement& element : chain) AppendEndTag(closing, element, kind, cut.sheetDataSeen);
  ok = ok && WriteAll(fd, closing);
  return port::CloseFile(fd) && ok;
}

// A sheet is scanned and parsed in pieces on every core. The scanner's state where a row
// begins is the elements open there: a piece that starts at a row is scanned as if the elements
// open where the rows begin (the worksheet and its sheetData) were open, and it is what a scan
// from the start would give as long as every piece before it ended with those very elements
// open. Rows hold no namespace declarations, entity definitions or anything else that reaches
// past their own end, so the candidate parses when each piece does between the sheet's own head
// (everything before the first row) and the end tags of what it leaves open.
// A shared-string table goes the same way, its pieces starting where a string begins.
constexpr size_t kSheetPiece = 512u << 10;
// What the parser of a piece is handed at a time: it holds about as much, on every core at once.
constexpr size_t kPieceParseChunk = 64u << 10;

struct SheetPiece {
  size_t begin = 0, end = 0;
  size_t limit = 0;      // `end`, or where damage begins inside the piece
  bool middle = false;   // scanned to its end, which the next piece starts from with the same elements open
  bool readFailed = false;
  bool hasCut = false;
  CutPoint cut{};        // its position in the part, its units counted from the piece's start
  std::string closing;   // the end tags of what is open at the cut
  size_t closed = 0;     // how many
  bool amongUnits = false;
  uint64_t units = 0, begun = 0;
  bool parsed = false;  // its document (head, the piece up to `parsedTo`, end tags) parses
  size_t parsedTo = 0;
  // With references fixed on the way: the piece (up to its cut and closed, for the last one)
  // so fixed, and whether the filter took it to its end.
  std::string fixed;
  bool fixedWhole = false;
  uint64_t sharedStringRefs = 0, valuesDropped = 0, formatsDropped = 0;
  bool changed = false;
};

// Runs `filter` over `text` for one piece; false when it stopped before the end.
bool FixPiece(CellReferenceFilter& filter, std::string_view text, bool last, SheetPiece& p) {
  filter.Output().reserve(text.size());
  const size_t used = filter.Feed(text, last);
  p.fixed = std::move(filter.Output());
  p.sharedStringRefs = filter.Counts().sharedStringRefs;
  p.valuesDropped = filter.Counts().valuesDropped;
  p.formatsDropped = filter.Counts().formatsDropped;
  p.changed = filter.Changed();
  return used == text.size() && !filter.Broken();
}

// The same elements, not merely elements of the same names: a name is seen where its tag is.
bool SameElements(const std::vector<OpenElement>& a, const std::vector<OpenElement>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].qname.data() != b[i].qname.data() || a[i].qname.size() != b[i].qname.size()) return false;
  return true;
}

std::string EndTags(const std::vector<OpenElement>& innermostFirst, XmlPartKind kind, bool sheetDataSeen) {
  std::string closing;
  for (const OpenElement& element : innermostFirst) AppendEndTag(closing, element, kind, sheetDataSeen);
  return closing;
}

// Whether the text made of `parts` in a row parses.
bool PartsParse(std::initializer_list<std::string_view> parts) {
  return xml::IsWellFormedXmlPieces(std::vector<std::string_view>(parts), kPieceParseChunk);
}

bool ReadAt(port::FileHandle file, size_t at, size_t length, std::string& out) {
  out.resize(length);
  return port::ReadFileAt(file, at, out.data(), length) == length;
}

// Writes the file's first cut.keep bytes and the tail to `outPath`; with `head`, the file's
// first head->first bytes are written as head->second instead.
bool WriteCut(port::FileHandle file, const PendingCut& cut, const std::string& outPath,
              const std::optional<std::pair<size_t, std::string>>& head = std::nullopt) {
  const port::FileHandle fd = port::CreateFileForWriting(port::WidePath(outPath), 0600);
  if (fd == port::kNoFile) return false;
  std::string piece;
  bool ok = !head || (head->first <= cut.keep && WriteAll(fd, head->second));
  for (uint64_t at = head ? head->first : 0; ok && at < cut.keep; at += piece.size())
    ok = ReadAt(file, static_cast<size_t>(at), static_cast<size_t>(std::min<uint64_t>(kReleaseEvery, cut.keep - at)), piece) &&
         WriteAll(fd, piece);
  ok = ok && WriteAll(fd, cut.tail);
  return port::CloseFile(fd) && ok;
}

// The salvage of a large worksheet or shared-string table in pieces, each read into memory of its own; none when the
// pieces cannot tell (no row where a piece should start, a piece whose scan stops for want of
// what the next holds, a parse that fails): the caller then salvages it in one line, which
// decides the same cases the same way.
std::optional<XmlSalvage> SalvageInPieces(const std::string& path, XmlPartKind kind, uint64_t goodSize, const std::string& outPath,
                                           std::optional<PendingCut>* unwritten, CutReferences* references) {
  const bool sheet = kind == XmlPartKind::Worksheet;
  const std::string_view unitTag = sheet ? "row" : "si";
  uint64_t fileSize = 0;
  const port::FileHandle file = port::OpenFileForReading(port::WidePath(path), &fileSize);
  if (file == port::kNoFile) return std::nullopt;
  struct Closer {
    port::FileHandle file;
    ~Closer() { port::CloseFile(file); }
  } closer{file};
  const size_t limit = static_cast<size_t>(std::min(goodSize, fileSize));
  if (limit < 2 * kSheetPiece) return std::nullopt;
  // The parser sets itself up on first use, which must not happen on several threads at once.
  static std::once_flag parserReady;
  std::call_once(parserReady, [] { xmlInitParser(); });
  std::string prologue;
  if (!ReadAt(file, 0, kSheetPiece, prologue)) return std::nullopt;
  const size_t first = FirstTagStart(prologue, unitTag);
  if (first == std::string_view::npos || FindDamageStart(std::string_view(prologue).substr(0, first)) < first) return std::nullopt;
  prologue.resize(first);
  // Everything before the first row, scanned once: the elements open there are every piece's start.
  Scanner head(prologue, first, kind);
  head.KeepLastCutOnly();
  head.Run();
  const std::vector<OpenElement> seed = head.OpenChain();
  if (head.StoppedAt() < first || !head.HasLastCut()) return std::nullopt;
  // Rows begin inside the worksheet's sheetData, strings right inside their table.
  if (sheet ? seed.size() != 2 || LocalName(seed[1].qname) != "sheetData" || !head.SheetDataSeen() : seed.size() != 1) return std::nullopt;
  // Where the chain of open elements is the one units live in.
  auto amongUnits = [sheet](const std::vector<OpenElement>& innermostFirst) {
    return !innermostFirst.empty() && (!sheet || LocalName(innermostFirst.front().qname) == "sheetData");
  };
  const std::string seedClose = EndTags(std::vector<OpenElement>(seed.rbegin(), seed.rend()), kind, sheet);

  std::vector<size_t> bounds{first};
  for (uint64_t start : PieceStarts(file, limit, unitTag, kSheetPiece))
    if (start > first) bounds.push_back(static_cast<size_t>(start));

  // What the pieces come to, taken in order. Until a piece has a cut, the head's last one stands.
  CutPoint chosen = head.LastCut();
  std::string chosenClosing = EndTags(head.LastChain(), kind, chosen.sheetDataSeen);
  size_t chosenClosed = head.LastChain().size();
  bool chosenAmongUnits = amongUnits(head.LastChain());
  size_t chosenBegin = 0;      // where the piece of the chosen cut begins (0: the head's)
  bool chosenChecked = false;  // its document was parsed as it is
  uint64_t units = head.Units(), begun = head.UnitsBegun();
  size_t firstLimit = 0;
  bool decided = false, failed = false;
  // References fixed on the way go to their file piece by piece; the first piece the filter
  // cannot take whole, or a cut that is not in the last piece, gives that up.
  port::FileHandle fixedFile = port::kNoFile;
  // The fixed sheet stays only with the salvage it belongs to, whatever ends this early.
  struct FixedFile {
    const std::string* path;
    port::FileHandle* file;
    bool keep = false;
    ~FixedFile() {
      if (*file != port::kNoFile) port::CloseFile(*file);
      if (path && !keep) port::DeleteFile(port::WidePath(*path));
    }
  } fixedGuard{references && unwritten ? &references->outPath : nullptr, &fixedFile};
  bool fixing = false;
  CutReferences fixedCounts;
  if (references && unwritten) {
    CellReferenceFilter filter(references->sharedStrings, references->cellFormats, true);
    fixing = filter.Feed(prologue, false) == prologue.size();
    fixedFile = fixing ? port::CreateFileForWriting(port::WidePath(references->outPath), 0600) : port::kNoFile;
    fixing = fixedFile != port::kNoFile && WriteAll(fixedFile, filter.Output());
    fixedCounts.sharedStringRefs = filter.Counts().sharedStringRefs;
    fixedCounts.valuesDropped = filter.Counts().valuesDropped;
    fixedCounts.formatsDropped = filter.Counts().formatsDropped;
    fixedCounts.changed = filter.Changed();
  }
  InOrder<SheetPiece>(
      bounds.size(), PassThreads(bounds.size()) + 2,
      [&](size_t i) {
        SheetPiece p;
        p.begin = bounds[i];
        p.end = i + 1 < bounds.size() ? bounds[i + 1] : limit;
        // Each thread reads into the same memory piece after piece: it is zeroed and mapped once.
        thread_local std::string text;
        if (!ReadAt(file, p.begin, p.end - p.begin, text)) {
          p.readFailed = true;
          return p;
        }
        const size_t limitIn = FindDamageStart(text);
        p.limit = p.begin + limitIn;
        Scanner scan(text, limitIn, kind);
        scan.KeepLastCutOnly();
        scan.Seed(seed, sheet);
        scan.Run(0);
        p.units = scan.Units();
        p.begun = scan.UnitsBegun();
        p.middle = scan.StoppedAt() >= limitIn && p.limit == p.end && p.end < limit && SameElements(scan.OpenChain(), seed);
        if (scan.HasLastCut()) {
          p.hasCut = true;
          p.cut = scan.LastCut();
          p.closing = EndTags(scan.LastChain(), kind, sheet);
          p.closed = scan.LastChain().size();
          p.amongUnits = amongUnits(scan.LastChain());
        }
        if (p.middle) {
          p.parsedTo = p.end;
          p.parsed = PartsParse({prologue, text, seedClose});
        } else if (p.hasCut) {
          p.parsedTo = p.begin + p.cut.pos;
          p.parsed = PartsParse({prologue, std::string_view(text).substr(0, p.cut.pos), p.closing});
        }
        if (fixing && p.parsed) {
          CellReferenceFilter filter(references->sharedStrings, references->cellFormats, true);
          if (p.middle) {
            p.fixedWhole = FixPiece(filter, text, false, p);
          } else {
            text.resize(p.cut.pos);
            text += p.closing;
            p.fixedWhole = FixPiece(filter, text, true, p);
          }
        }
        p.cut.pos += p.begin;
        return p;
      },
      [&](size_t, SheetPiece& p) {
        if (p.readFailed || ((p.middle || p.hasCut) && !p.parsed)) return !(failed = true);
        if (p.hasCut) {
          chosen = p.cut;
          chosen.units += units;
          chosenClosing = std::move(p.closing);
          chosenClosed = p.closed;
          chosenAmongUnits = p.amongUnits;
          chosenBegin = p.begin;
          chosenChecked = p.parsedTo == p.cut.pos;
        }
        units += p.units;
        begun += p.begun;
        if (fixing && (p.middle || p.hasCut)) {
          fixing = p.fixedWhole && WriteAll(fixedFile, p.fixed);
          fixedCounts.sharedStringRefs += p.sharedStringRefs;
          fixedCounts.valuesDropped += p.valuesDropped;
          fixedCounts.formatsDropped += p.formatsDropped;
          fixedCounts.changed = fixedCounts.changed || p.changed;
        }
        // The last piece without a cut leaves the one before it, fixed whole, too long.
        if (!p.middle && !p.hasCut) fixing = false;
        if (p.middle) return true;
        // The last piece, or one where damage begins, ends the scan as it ends a scan from the
        // start; a piece whose scan stopped at its own end without damage there may have
        // stopped for want of the next piece.
        if (p.limit == p.end && p.end < limit) return !(failed = true);
        firstLimit = p.limit;
        decided = true;
        return false;
      });
  if (fixedFile != port::kNoFile && !port::CloseFile(fixedFile)) fixing = false;
  fixedFile = port::kNoFile;
  if (failed || !decided || chosenClosed == 0) return std::nullopt;
  if (!chosenChecked) {
    std::string text;
    if (!ReadAt(file, chosenBegin, chosen.pos - chosenBegin, text)) return std::nullopt;
    if (!(chosenBegin == 0 ? PartsParse({text, chosenClosing}) : PartsParse({prologue, text, chosenClosing}))) return std::nullopt;
  }

  XmlSalvage result;
  result.salvaged = true;
  result.bytesKept = chosen.pos;
  result.bytesDropped = fileSize - chosen.pos;
  result.unitsKept = chosen.units;
  result.partialUnits = begun > chosen.units ? begun - chosen.units : 0;
  if (result.partialUnits == 0 && firstLimit > chosen.pos && chosenAmongUnits) {
    // Something began where units live and broke before its start tag was even complete.
    std::string text;
    for (size_t at = chosen.pos; at < firstLimit && result.partialUnits == 0; at += text.size()) {
      if (!ReadAt(file, at, std::min<size_t>(kPieceParseChunk, firstLimit - at), text)) return std::nullopt;
      if (text.find_first_not_of(" \t\r\n") != std::string::npos) result.partialUnits = 1;
    }
  }
  Describe(result, kind, chosen.units, chosen.sheetDataSeen, chosenClosed);
  if (references && fixing) {
    fixedCounts.sharedStrings = references->sharedStrings;
    fixedCounts.cellFormats = references->cellFormats;
    fixedCounts.outPath = references->outPath;
    fixedCounts.written = true;
    *references = fixedCounts;
    fixedGuard.keep = true;
  }
  // A shared-string table's root tag gets the count of what was kept, as in a cut in one line.
  std::optional<std::pair<size_t, std::string>> rootTag;
  if (!sheet && head.RootTag() < chosen.pos) {
    char quote = 0;
    size_t end = head.RootTag();
    for (; end < std::min(chosen.pos, prologue.size()); ++end) {
      const char c = prologue[end];
      if (quote) quote = c == quote ? 0 : quote;
      else if (c == '"' || c == '\'') quote = c;
      else if (c == '>') break;
    }
    if (end < std::min(chosen.pos, prologue.size())) {
      std::string tag = prologue.substr(head.RootTag(), end + 1 - head.RootTag());
      const std::string count = std::to_string(chosen.units);
      SetStartTagAttribute(tag, 0, "count", count);
      SetStartTagAttribute(tag, 0, "uniqueCount", count);
      rootTag.emplace(end + 1, prologue.substr(0, head.RootTag()) + tag);
    }
  }
  PendingCut cut{chosen.pos, std::move(chosenClosing)};
  if (unwritten) *unwritten = std::move(cut);
  else if (!WriteCut(file, cut, outPath, rootTag)) return std::nullopt;
  return result;
}

}  // namespace

XmlSalvage SalvageXmlFile(const std::string& path, XmlPartKind kind, uint64_t goodSize, const std::string& outPath,
                          std::optional<PendingCut>* unwritten, CutReferences* references) {
  if (references) references->written = false;
  XmlSalvage result;
  MappedPart part(port::WidePath(path));
  std::string_view data = part.Data();
  result.detail = "no well-formed start";
  result.bytesDropped = data.size();
  if (!part.Ok()) return result;
  if (kind == XmlPartKind::Worksheet || kind == XmlPartKind::SharedStrings)
    if (std::optional<XmlSalvage> pieces = SalvageInPieces(path, kind, goodSize, outPath, unwritten, references)) return *pieces;
  const size_t firstLimit = FindDamageStartMapped(part, static_cast<size_t>(std::min<uint64_t>(goodSize, data.size())));

  // One scan up to `limit`, its last cut point written out with its closing tags, and the
  // parser's verdict on that.
  struct Probe {
    bool cut = false;
    bool parsed = false;
    bool complete = false;  // nothing to cut or close: the part itself was parsed
    CutPoint point{};
    size_t closed = 0;
    bool amongUnits = false;
    uint64_t begun = 0;
    uint64_t errorAt = UINT64_MAX;
  };
  auto probe = [&](size_t limit) {
    Probe p;
    Scanner scan(data, limit, kind);
    scan.KeepLastCutOnly();
    scan.OnProgress([&part](size_t offset) { part.Release(offset); }, kReleaseEvery);
    scan.Run();
    part.Release(limit);
    p.begun = scan.UnitsBegun();
    if (!scan.HasLastCut()) return p;
    p.cut = true;
    p.point = scan.LastCut();
    p.closed = scan.LastChain().size();
    p.amongUnits = kind == XmlPartKind::SharedStrings ||
                   (!scan.LastChain().empty() && LocalName(scan.LastChain().front().qname) == "sheetData");
    p.complete = scan.LastChain().empty() && limit == data.size() &&
                 data.find_first_not_of(" \t\r\n", p.point.pos) == std::string_view::npos;
    if (p.complete) p.parsed = xml::FileParses(path, &p.errorAt);
    else if (WriteCandidate(part, scan.RootTag(), scan.LastChain(), p.point, kind, outPath))
      p.parsed = xml::FileParses(outPath, &p.errorAt);
    return p;
  };

  const Probe first = probe(firstLimit);
  Probe chosen = first;
  if (first.cut && !first.parsed) {
    // The scanner does not check everything (duplicate attributes, name classes, namespace
    // bindings, entity names, depth). Where the parser stopped is tried first; else the last
    // cut whose candidate parses is searched for by halves, each half scanned again.
    chosen = Probe{};
    size_t lo = 0, hi = first.point.pos;  // cuts at hi or later do not parse
    size_t written = SIZE_MAX;            // the cut whose candidate the file holds
    if (first.errorAt > 0 && first.errorAt < hi) {
      // The last cut before the parser's complaint is the last that can parse.
      const Probe hint = probe(static_cast<size_t>(first.errorAt));
      if (hint.cut) written = hint.point.pos;
      if (hint.cut && hint.parsed) chosen = hint;
      else if (hint.cut) hi = hint.point.pos;
    }
    if (chosen.parsed) lo = hi;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      const Probe p = probe(mid);
      if (!p.cut) {
        lo = mid + 1;
        continue;
      }
      written = p.point.pos;
      if (p.parsed) {
        chosen = p;  // the best up to mid; a later one may parse too
        lo = mid + 1;
      } else {
        hi = p.point.pos;
      }
    }
    // The file holds the last candidate written; the chosen one goes there again if it was not.
    if (chosen.parsed && written != chosen.point.pos) chosen = probe(chosen.point.pos);
  }
  if (!chosen.cut || !chosen.parsed) {
    port::DeleteFile(port::WidePath(outPath));
    return result;
  }
  const CutPoint& cut = chosen.point;
  if (chosen.complete) {
    port::DeleteFile(port::WidePath(outPath));
    result.wellFormed = true;
    result.bytesKept = data.size();
    result.bytesDropped = 0;
    result.detail = "intact";
    return result;
  }
  result.salvaged = true;
  result.bytesKept = cut.pos;
  result.bytesDropped = data.size() - cut.pos;
  result.unitsKept = cut.units;
  // What the first scan saw begun counts as lost, however far back the search had to go.
  result.partialUnits = kind != XmlPartKind::Generic && first.begun > cut.units ? first.begun - cut.units : 0;
  if (result.partialUnits == 0 && kind != XmlPartKind::Generic && chosen.closed > 0 && firstLimit > cut.pos && chosen.amongUnits) {
    // Something began where units live and broke before its start tag was even complete.
    const size_t text = data.find_first_not_of(" \t\r\n", cut.pos);
    if (text != std::string_view::npos && text < firstLimit) result.partialUnits = 1;
  }
  Describe(result, kind, cut.units, cut.sheetDataSeen, chosen.closed);
  return result;
}

}  // namespace salvage
