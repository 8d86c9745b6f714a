// A careful scanner that finds where a damaged XML part stops making sense and the cut points
// before it where the part can be closed; libxml2 has the last word on what is well-formed.
#include "salvage_xml.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace salvage {
namespace {

void CountError(void* flag, xmlErrorPtr error) {
  if (error && error->level >= XML_ERR_ERROR) *static_cast<bool*>(flag) = true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Name characters in the ASCII range plus every byte of a multi-byte UTF-8 sequence (the
// damage limit has already cut off invalid sequences; libxml2 checks the finer classes).
bool IsNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.' || c >= 0x80;
}
bool IsNameStart(unsigned char c) { return IsNameChar(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.'; }

std::string_view LocalName(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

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

  // Walks tokens from the start to the limit or to the first token that makes no sense;
  // collects cut points. The scan stops at the first inconsistency: everything after it is
  // treated as damaged even if it would parse again later.
  void Run() {
    size_t pos = 0;
    // A UTF-8 byte-order mark is part of a well-formed start.
    if (m_data.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    while (pos < m_limit) {
      size_t next = m_data[pos] == '<' ? Markup(pos) : Text(pos);
      if (next == std::string_view::npos) break;
      pos = next;
    }
  }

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
      if (m_current < 0 && !IsSpace(c)) return std::string_view::npos;  // text outside the root
      if (c == '&') {
        size_t semi = end + 1;
        while (semi < m_limit && semi - end < 40 && m_data[semi] != ';' && m_data[semi] != '<' && !IsSpace(m_data[semi])) ++semi;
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
    if (pos >= m_limit || !IsNameStart(static_cast<unsigned char>(m_data[pos]))) return std::string_view::npos;
    while (pos < m_limit && IsNameChar(static_cast<unsigned char>(m_data[pos]))) ++pos;
    return pos;
  }

  size_t SkipSpace(size_t pos) const {
    while (pos < m_limit && IsSpace(m_data[pos])) ++pos;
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
    if (m_current == static_cast<int>(m_elements.size()) - 1 && top.cutsAtOpen == m_cuts.size()) m_elements.pop_back();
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
};

std::string Close(std::string_view data, const Scanner& scan, const CutPoint& cut, XmlPartKind kind) {
  std::string out(data.substr(0, cut.pos));
  const auto& elements = scan.Elements();
  for (int open = cut.open; open >= 0; open = elements[open].parent) {
    const OpenElement& element = elements[open];
    if (kind == XmlPartKind::Worksheet && element.depth == 1 && !cut.sheetDataSeen) {
      out += "<";
      out += Prefix(element.qname);
      out += "sheetData/>";
    }
    out += "</";
    out += element.qname;
    out += ">";
  }
  return out;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

namespace {

// Reads the whole document through the streaming reader, which frees each node once passed.
bool ReadsToTheEnd(xmlTextReaderPtr reader) {
  if (!reader) return false;
  bool failed = false;
  xmlTextReaderSetStructuredErrorHandler(reader, CountError, &failed);
  int result;
  while ((result = xmlTextReaderRead(reader)) == 1) {
  }
  xmlFreeTextReader(reader);
  return result == 0 && !failed;
}

// XML_PARSE_HUGE: real workbooks hold cell texts over 10 MB and drawings nested deeper than
// 256 levels, which libxml2's default limits would call damage. Entities are still not
// substituted and no DTD is loaded, so the larger limits give no input a way to expand.
constexpr int kReaderOptions = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

}  // namespace

bool IsWellFormedXml(std::string_view data) {
  if (data.empty() || data.size() > static_cast<size_t>(INT_MAX)) return false;
  return ReadsToTheEnd(xmlReaderForMemory(data.data(), static_cast<int>(data.size()), nullptr, nullptr, kReaderOptions));
}

bool IsWellFormedXmlFile(const std::string& path) {
  return ReadsToTheEnd(xmlReaderForFile(path.c_str(), nullptr, kReaderOptions));
}

size_t FindDamageStart(std::string_view data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = bytes[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
      ++i;
      continue;
    }
    size_t length;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) { length = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { length = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { length = 4; cp = c & 0x07; }
    else return i;
    if (i + length > n) return i;
    for (size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
      return i;
    i += length;
  }
  return n;
}

size_t FindRootStartTag(std::string_view xml) {
  Scanner scan(xml, xml.size(), XmlPartKind::Generic);
  scan.Run();
  return scan.RootTag();
}

bool SetStartTagAttribute(std::string& xml, size_t tagStart, std::string_view name, std::string_view value) {
  if (tagStart >= xml.size() || xml[tagStart] != '<') return false;
  size_t at = tagStart + 1;
  while (at < xml.size() && IsNameChar(static_cast<unsigned char>(xml[at]))) ++at;
  for (;;) {
    while (at < xml.size() && IsSpace(xml[at])) ++at;
    if (at >= xml.size()) return false;
    if (xml[at] == '>' || xml[at] == '/') {
      std::string added = " " + std::string(name) + "=\"" + std::string(value) + "\"";
      xml.insert(at, added);
      return true;
    }
    size_t nameStart = at;
    while (at < xml.size() && IsNameChar(static_cast<unsigned char>(xml[at]))) ++at;
    std::string_view attr(xml.data() + nameStart, at - nameStart);
    while (at < xml.size() && xml[at] != '"' && xml[at] != '\'') ++at;
    if (at >= xml.size()) return false;
    char quote = xml[at];
    size_t valueStart = at + 1;
    size_t valueEnd = xml.find(quote, valueStart);
    if (valueEnd == std::string::npos) return false;
    if (attr == name) {
      xml.replace(valueStart, valueEnd - valueStart, value);
      return true;
    }
    at = valueEnd + 1;
  }
}

XmlSalvage SalvageXml(std::string_view data, XmlPartKind kind, size_t goodSize) {
  XmlSalvage result;
  if (IsWellFormedXml(data)) {
    result.wellFormed = true;
    result.bytesKept = data.size();
    result.detail = "intact";
    return result;
  }
  size_t limit = std::min(FindDamageStart(data), std::min(goodSize, data.size()));
  Scanner scan(data, limit, kind);
  scan.Run();
  const auto& cuts = scan.Cuts();

  // The scanner does not check everything (duplicate attributes, name classes, namespace
  // bindings); prefixes of a part damaged at one place parse up to that place, so search for
  // the last cut whose closed form parses, trying the last one first.
  std::string best;
  size_t chosen = cuts.size();
  if (!cuts.empty()) {
    std::string last = Close(data, scan, cuts.back(), kind);
    if (IsWellFormedXml(last)) {
      chosen = cuts.size() - 1;
      best = std::move(last);
    } else {
      size_t lo = 0, hi = cuts.size() - 1;  // search among [lo, hi)
      while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        std::string candidate = Close(data, scan, cuts[mid], kind);
        if (IsWellFormedXml(candidate)) {
          chosen = mid;
          best = std::move(candidate);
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
  result.xml = std::move(best);

  switch (kind) {
    case XmlPartKind::Worksheet:
      result.detail = Plural(cut.units, "row kept", "rows kept");
      if (result.partialUnits) result.detail += ", " + Plural(result.partialUnits, "partial row dropped", "partial rows dropped");
      if (!cut.sheetDataSeen) result.detail += ", empty sheetData added";
      break;
    case XmlPartKind::SharedStrings: {
      std::string count = std::to_string(cut.units);
      size_t root = scan.RootTag();
      SetStartTagAttribute(result.xml, root, "count", count);
      SetStartTagAttribute(result.xml, root, "uniqueCount", count);
      result.detail = Plural(cut.units, "string kept", "strings kept");
      if (result.partialUnits) result.detail += ", " + Plural(result.partialUnits, "partial string dropped", "partial strings dropped");
      break;
    }
    case XmlPartKind::Generic: {
      int closed = 0;
      for (int open = cut.open; open >= 0; open = scan.Elements()[open].parent) ++closed;
      result.detail = "well-formed start kept, " + Plural(static_cast<uint64_t>(closed), "element closed", "elements closed");
      break;
    }
  }
  return result;
}

}  // namespace salvage
