// Which elements a format requires children of, and the pass over a part that drops or completes
// the ones a cut or a gap left without them.
#include "repair/salvage/incomplete_elements.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "xml/names.h"

namespace salvage {
namespace {

constexpr std::string_view kPml = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr std::string_view kDml = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kWml = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kWpd = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kPic = "http://schemas.openxmlformats.org/drawingml/2006/picture";
constexpr std::string_view kSml = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

struct Name {
  std::string_view ns;
  std::string_view local;
  bool operator<(const Name& o) const { return ns != o.ns ? ns < o.ns : local < o.local; }
  bool operator==(const Name& o) const { return ns == o.ns && local == o.local; }
};

// Children an element cannot be without. Only elements a cut commonly leaves open are listed:
// the rest either require nothing or hold what they require before anything a cut can reach.
const std::map<Name, std::vector<Name>>& Required() {
  static const std::map<Name, std::vector<Name>> table = [] {
    std::map<Name, std::vector<Name>> t;
    auto nv = [](std::string_view nonVisual) {
      return std::vector<Name>{{kPml, "cNvPr"}, {kPml, nonVisual}, {kPml, "nvPr"}};
    };
    t[{kPml, "sld"}] = {{kPml, "cSld"}};
    t[{kPml, "cSld"}] = {{kPml, "spTree"}};
    t[{kPml, "spTree"}] = {{kPml, "nvGrpSpPr"}, {kPml, "grpSpPr"}};
    t[{kPml, "sp"}] = {{kPml, "nvSpPr"}, {kPml, "spPr"}};
    t[{kPml, "nvSpPr"}] = nv("cNvSpPr");
    t[{kPml, "pic"}] = {{kPml, "nvPicPr"}, {kPml, "blipFill"}, {kPml, "spPr"}};
    t[{kPml, "nvPicPr"}] = nv("cNvPicPr");
    t[{kPml, "graphicFrame"}] = {{kPml, "nvGraphicFramePr"}, {kPml, "xfrm"}, {kDml, "graphic"}};
    t[{kPml, "nvGraphicFramePr"}] = nv("cNvGraphicFramePr");
    t[{kPml, "grpSp"}] = {{kPml, "nvGrpSpPr"}, {kPml, "grpSpPr"}};
    t[{kPml, "nvGrpSpPr"}] = nv("cNvGrpSpPr");
    t[{kPml, "cxnSp"}] = {{kPml, "nvCxnSpPr"}, {kPml, "spPr"}};
    t[{kPml, "nvCxnSpPr"}] = nv("cNvCxnSpPr");
    const std::vector<Name> style = {{kDml, "lnRef"}, {kDml, "fillRef"}, {kDml, "effectRef"}, {kDml, "fontRef"}};
    t[{kPml, "style"}] = style;
    t[{kDml, "style"}] = style;
    const std::vector<Name> body = {{kDml, "bodyPr"}, {kDml, "p"}};
    t[{kPml, "txBody"}] = body;
    t[{kDml, "txBody"}] = body;
    t[{kDml, "graphic"}] = {{kDml, "graphicData"}};
    t[{kDml, "r"}] = {{kDml, "t"}};
    t[{kDml, "tbl"}] = {{kDml, "tblGrid"}};
    t[{kWml, "tbl"}] = {{kWml, "tblPr"}, {kWml, "tblGrid"}};
    // A document's picture: the frame, the picture and its parts, each whole or not at all.
    t[{kWpd, "inline"}] = {{kWpd, "extent"}, {kWpd, "docPr"}, {kDml, "graphic"}};
    t[{kWpd, "anchor"}] = {{kWpd, "simplePos"}, {kWpd, "positionH"}, {kWpd, "positionV"}, {kWpd, "extent"}, {kWpd, "docPr"}, {kDml, "graphic"}};
    t[{kPic, "pic"}] = {{kPic, "nvPicPr"}, {kPic, "blipFill"}, {kPic, "spPr"}};
    t[{kPic, "nvPicPr"}] = {{kPic, "cNvPr"}, {kPic, "cNvPicPr"}};
    // A workbook's styles: lists that hold at least one item.
    t[{kSml, "cellXfs"}] = {{kSml, "xf"}};
    t[{kSml, "cellStyleXfs"}] = {{kSml, "xf"}};
    t[{kSml, "cellStyles"}] = {{kSml, "cellStyle"}};
    t[{kSml, "indexedColors"}] = {{kSml, "rgbColor"}};
    t[{kSml, "mruColors"}] = {{kSml, "color"}};
    return t;
  }();
  return table;
}

// Lists whose items are of a few kinds only: a child of the list's own namespace under another
// name is a name joined across damage ("gridbl"), and goes.
const std::map<Name, std::vector<std::string_view>>& Items() {
  static const std::map<Name, std::vector<std::string_view>> table = {
      {{kPml, "spTree"}, {"nvGrpSpPr", "grpSpPr", "sp", "grpSp", "graphicFrame", "cxnSp", "pic", "contentPart", "extLst"}},
      {{kPml, "grpSp"}, {"nvGrpSpPr", "grpSpPr", "sp", "grpSp", "graphicFrame", "cxnSp", "pic", "contentPart", "extLst"}},
      {{kDml, "tbl"}, {"tblPr", "tblGrid", "tr"}},
      {{kDml, "tblGrid"}, {"gridCol"}},
      {{kDml, "tr"}, {"tc", "extLst"}},
      {{kWml, "tblGrid"}, {"gridCol", "tblGridChange"}},
  };
  return table;
}

struct Node {
  Name name;
  std::string_view prefix;  // "w:" or ""
  size_t start = 0;         // the start tag's '<'
  size_t contentEnd = 0;    // the end tag's '<' (the start tag's end for an empty element)
  size_t end = 0;           // one past the element
  bool empty = false;
  const Node* parent = nullptr;
  std::vector<std::unique_ptr<Node>> children;
};

constexpr size_t kMaxDepth = 512;

using xml::IsXmlSpace;

// Reads a well-formed text into a tree of elements with their places; none on anything else.
class Reader {
 public:
  explicit Reader(std::string_view xml) : m_xml(xml) {}

  std::unique_ptr<Node> Read() {
    std::vector<Node*> open;
    std::vector<std::map<std::string, std::string_view>> scopes(1);
    std::unique_ptr<Node> root;
    size_t pos = 0;
    while ((pos = m_xml.find('<', pos)) != std::string_view::npos) {
      if (Starts(pos, "<!--")) {
        if (!Skip(pos, "-->")) return nullptr;
      } else if (Starts(pos, "<?")) {
        if (!Skip(pos, "?>")) return nullptr;
      } else if (Starts(pos, "<![CDATA[")) {
        if (!Skip(pos, "]]>")) return nullptr;
      } else if (Starts(pos, "<!")) {
        return nullptr;
      } else if (Starts(pos, "</")) {
        size_t close = m_xml.find('>', pos);
        if (close == std::string_view::npos || open.empty()) return nullptr;
        open.back()->contentEnd = pos;
        open.back()->end = close + 1;
        open.pop_back();
        scopes.pop_back();
        pos = close + 1;
      } else {
        auto node = std::make_unique<Node>();
        node->start = pos;
        size_t at = pos + 1;
        while (at < m_xml.size() && !IsXmlSpace(m_xml[at]) && m_xml[at] != '>' && m_xml[at] != '/') ++at;
        const std::string_view qname = m_xml.substr(pos + 1, at - pos - 1);
        std::map<std::string, std::string_view> scope = scopes.back();
        // Attributes: only namespace declarations matter here.
        for (;;) {
          while (at < m_xml.size() && IsXmlSpace(m_xml[at])) ++at;
          if (at >= m_xml.size()) return nullptr;
          if (m_xml[at] == '>' || m_xml[at] == '/') break;
          const size_t nameStart = at;
          while (at < m_xml.size() && m_xml[at] != '=' && !IsXmlSpace(m_xml[at])) ++at;
          const std::string_view attr = m_xml.substr(nameStart, at - nameStart);
          const size_t quote = m_xml.find_first_of("\"'", at);
          if (quote == std::string_view::npos) return nullptr;
          const size_t closeQuote = m_xml.find(m_xml[quote], quote + 1);
          if (closeQuote == std::string_view::npos) return nullptr;
          const std::string_view value = m_xml.substr(quote + 1, closeQuote - quote - 1);
          if (attr == "xmlns") scope[""] = value;
          else if (attr.substr(0, 6) == "xmlns:") scope[std::string(attr.substr(6))] = value;
          at = closeQuote + 1;
        }
        node->empty = m_xml[at] == '/';
        const size_t close = m_xml.find('>', at);
        if (close == std::string_view::npos) return nullptr;
        const size_t colon = qname.find(':');
        const std::string prefix = colon == std::string_view::npos ? "" : std::string(qname.substr(0, colon));
        node->prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon + 1);
        node->name.local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
        auto ns = scope.find(prefix);
        node->name.ns = ns == scope.end() ? std::string_view() : ns->second;
        Node* raw = node.get();
        if (open.empty()) {
          if (root) return nullptr;
          root = std::move(node);
        } else {
          raw->parent = open.back();
          open.back()->children.push_back(std::move(node));
        }
        // Nesting this deep is no slide or document: the pass declines rather than recurse.
        if (open.size() >= kMaxDepth) return nullptr;
        if (raw->empty) {
          raw->contentEnd = close + 1;
          raw->end = close + 1;
        } else {
          open.push_back(raw);
          scopes.push_back(std::move(scope));
        }
        pos = close + 1;
      }
    }
    if (!open.empty()) return nullptr;
    return root;
  }

 private:
  bool Starts(size_t pos, std::string_view text) const { return m_xml.substr(pos, text.size()) == text; }
  bool Skip(size_t& pos, std::string_view end) const {
    const size_t at = m_xml.find(end, pos);
    if (at == std::string_view::npos) return false;
    pos = at + end.size();
    return true;
  }
  std::string_view m_xml;
};

struct Edits {
  std::vector<std::pair<size_t, size_t>> removed;   // byte ranges dropped
  std::vector<std::pair<size_t, std::string>> added;  // text put in at a place
};

bool HasChild(const Node& node, const Name& name, const std::vector<bool>& kept) {
  for (size_t i = 0; i < node.children.size(); ++i)
    if (kept[i] && node.children[i]->name == name) return true;
  return false;
}

// Decides `node`'s children first; false when `node` itself must go.
// Edits inside an element that goes are dropped with it, so no two edited ranges overlap.
bool Tidy(const Node& node, Edits& out) {
  Edits edits;
  std::vector<bool> kept(node.children.size(), true);
  for (size_t i = 0; i < node.children.size(); ++i) kept[i] = Tidy(*node.children[i], edits);
  auto items = Items().find(node.name);
  if (items != Items().end())
    for (size_t i = 0; i < node.children.size(); ++i)
      if (node.children[i]->name.ns == node.name.ns &&
          std::find(items->second.begin(), items->second.end(), node.children[i]->name.local) == items->second.end())
        kept[i] = false;
  auto rule = Required().find(node.name);
  bool complete = true;
  // Text that holds markup is bytes of damage that happened to parse.
  if (node.name.local == "t" && (node.name.ns == kDml || node.name.ns == kWml) && !node.children.empty()) complete = false;
  if (rule != Required().end())
    for (const Name& child : rule->second)
      if (!HasChild(node, child, kept)) complete = false;
  // A drawing holds its picture's frame, inline or anchored.
  if (node.name == Name{kWml, "drawing"} && !HasChild(node, {kWpd, "inline"}, kept) && !HasChild(node, {kWpd, "anchor"}, kept)) complete = false;
  // A slide's skeleton (its shape tree and the tree's own properties) is not a unit that can go:
  // without it there is no slide. What a cut left of it is completed with empty properties, in
  // the order its form gives; the shapes in it are the units that go.
  if (!complete && !node.empty && node.name.ns == kPml) {
    const std::string p(node.prefix);
    const std::string treeProperties = "<" + p + "cNvPr id=\"1\" name=\"\"/><" + p + "cNvGrpSpPr/><" + p + "nvPr/>";
    const std::string tree = "<" + p + "spTree><" + p + "nvGrpSpPr>" + treeProperties + "</" + p + "nvGrpSpPr><" + p + "grpSpPr/></" + p + "spTree>";
    std::vector<std::pair<Name, std::string>> skeleton;
    if (node.name == Name{kPml, "sld"}) skeleton = {{{kPml, "cSld"}, "<" + p + "cSld>" + tree + "</" + p + "cSld>"}};
    else if (node.name == Name{kPml, "cSld"}) skeleton = {{{kPml, "spTree"}, tree}};
    else if (node.name == Name{kPml, "spTree"})
      skeleton = {{{kPml, "nvGrpSpPr"}, "<" + p + "nvGrpSpPr>" + treeProperties + "</" + p + "nvGrpSpPr>"}, {{kPml, "grpSpPr"}, "<" + p + "grpSpPr/>"}};
    else if (node.name == Name{kPml, "nvGrpSpPr"} && node.parent && node.parent->name == Name{kPml, "spTree"})
      skeleton = {{{kPml, "cNvPr"}, "<" + p + "cNvPr id=\"1\" name=\"\"/>"}, {{kPml, "cNvGrpSpPr"}, "<" + p + "cNvGrpSpPr/>"}, {{kPml, "nvPr"}, "<" + p + "nvPr/>"}};
    // Only a skeleton whose missing children all come after the ones it kept: what a cut leaves.
    size_t place = node.contentEnd;
    bool cutShape = true, missing = false;
    for (const auto& entry : skeleton) {
      const bool has = HasChild(node, entry.first, kept);
      if (has && missing) cutShape = false;
      missing = missing || !has;
    }
    if (!skeleton.empty() && cutShape) {
      // The missing ones go right after the last kept one of the skeleton (shapes after it, if
      // any, stay after them).
      bool afterOne = false;
      for (size_t i = 0; i < node.children.size(); ++i)
        if (kept[i])
          for (const auto& entry : skeleton)
            if (node.children[i]->name == entry.first) {
              place = node.children[i]->end;
              afterOne = true;
            }
      if (!afterOne) {
        for (size_t i = 0; i < node.children.size(); ++i)
          if (kept[i]) {
            place = node.children[i]->start;
            break;
          }
      }
      std::string added;
      for (const auto& [child, text] : skeleton)
        if (!HasChild(node, child, kept)) added += text;
      edits.added.emplace_back(place, added);
      complete = true;
    }
  }
  if (!complete) return false;
  for (size_t i = 0; i < node.children.size(); ++i)
    if (!kept[i]) edits.removed.emplace_back(node.children[i]->start, node.children[i]->end);
  // A slide's table row holds a cell for each column of the grid: a row the cut went through
  // gets empty ones for the cells it lost.
  if (node.name == Name{kDml, "tbl"}) {
    size_t columns = 0;
    for (size_t i = 0; i < node.children.size(); ++i)
      if (kept[i] && node.children[i]->name == Name{kDml, "tblGrid"})
        for (const auto& col : node.children[i]->children) columns += col->name == Name{kDml, "gridCol"};
    const std::string p(node.prefix);
    for (size_t i = 0; i < node.children.size(); ++i) {
      const Node& row = *node.children[i];
      if (!kept[i] || row.name != Name{kDml, "tr"} || row.empty) continue;
      size_t cells = 0, place = row.contentEnd;
      for (const auto& cell : row.children)
        if (cell->name == Name{kDml, "tc"}) {
          ++cells;
          place = cell->end;
        }
      if (cells == 0 || cells >= columns) continue;
      std::string added;
      for (; cells < columns; ++cells)
        added += "<" + p + "tc><" + p + "txBody><" + p + "bodyPr/><" + p + "lstStyle/><" + p + "p/></" + p + "txBody><" + p + "tcPr/></" + p + "tc>";
      edits.added.emplace_back(place, added);
    }
  }
  // A document's table cell holds at least one block; an empty paragraph is what an editor puts.
  if (node.name == Name{kWml, "tc"} && !node.empty) {
    bool block = false;
    for (size_t i = 0; i < node.children.size(); ++i)
      if (kept[i] && node.children[i]->name.ns == kWml &&
          (node.children[i]->name.local == "p" || node.children[i]->name.local == "tbl" || node.children[i]->name.local == "sdt"))
        block = true;
    if (!block) edits.added.emplace_back(node.contentEnd, "<" + std::string(node.prefix) + "p/>");
  }
  out.removed.insert(out.removed.end(), edits.removed.begin(), edits.removed.end());
  for (auto& add : edits.added) out.added.push_back(std::move(add));
  return true;
}

}  // namespace

std::optional<CompletedPart> DropIncompleteElements(std::string_view xml) {
  // Cheap refusal for the parts this pass has nothing to say about.
  // Of a workbook only the styles are read: its sheets may be large and require nothing here.
  const bool styles = xml.substr(0, 4096).find("styleSheet") != std::string_view::npos && xml.find(kSml) != std::string_view::npos;
  if (!styles && xml.find(kPml) == std::string_view::npos && xml.find(kDml) == std::string_view::npos && xml.find(kWml) == std::string_view::npos)
    return std::nullopt;
  std::unique_ptr<Node> root = Reader(xml).Read();
  if (!root) return std::nullopt;
  Edits edits;
  // The root stays whatever it lacks: without it there is no part at all.
  Tidy(*root, edits);
  if (edits.removed.empty() && edits.added.empty()) return std::nullopt;
  std::sort(edits.removed.begin(), edits.removed.end());
  std::sort(edits.added.begin(), edits.added.end());
  CompletedPart completed;
  completed.dropped = edits.removed.size();
  completed.completed = edits.added.size();
  std::string& out = completed.xml;
  out.reserve(xml.size());
  size_t pos = 0, r = 0, a = 0;
  while (r < edits.removed.size() || a < edits.added.size()) {
    const bool addFirst = a < edits.added.size() && (r >= edits.removed.size() || edits.added[a].first <= edits.removed[r].first);
    if (addFirst) {
      out.append(xml.substr(pos, edits.added[a].first - pos));
      out += edits.added[a].second;
      pos = edits.added[a].first;
      ++a;
    } else {
      out.append(xml.substr(pos, edits.removed[r].first - pos));
      pos = edits.removed[r].second;
      ++r;
    }
  }
  out.append(xml.substr(pos));
  return completed;
}

}  // namespace salvage
