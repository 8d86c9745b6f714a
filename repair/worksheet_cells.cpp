// Worksheet cells and elements that point at what did not survive: shared strings, cell
// formats, and parts whose relationships were dropped.
#include "salvage_structure.h"

#include <algorithm>
#include <set>
#include <vector>

#include "xml_tree.h"

namespace salvage {

using namespace xmltree;

namespace {

// One attribute of a start tag as written: its name, its value (not unescaped) and its span.
struct TagAttribute {
  std::string_view name;
  std::string_view value;
  size_t begin, end;  // offsets in the tag text, leading space included
};

// The attributes of a well-formed start tag's text.
std::vector<TagAttribute> TagAttributes(std::string_view tag) {
  std::vector<TagAttribute> out;
  // Starts past the '<' and skips the element name, so the loop below begins at the space before
  // the first attribute.
  size_t at = 1;
  while (at < tag.size() && !isspace(static_cast<unsigned char>(tag[at])) && tag[at] != '>' && tag[at] != '/') ++at;
  for (;;) {
    // The span starts at the space before the name, so cutting it takes the separator too: in `<c
    // r="A1" s="9">` the span of s is 9 to 15, and without it the tag reads `<c r="A1">`.
    size_t begin = at;
    while (at < tag.size() && isspace(static_cast<unsigned char>(tag[at]))) ++at;
    if (at >= tag.size() || tag[at] == '>' || tag[at] == '/') return out;
    size_t nameStart = at;
    while (at < tag.size() && tag[at] != '=' && !isspace(static_cast<unsigned char>(tag[at]))) ++at;
    std::string_view name = tag.substr(nameStart, at - nameStart);
    size_t quote = tag.find_first_of("\"'", at);
    if (quote == std::string_view::npos) return out;
    // The value closes at the same kind of quote that opened it, so it may hold the other kind.
    size_t close = tag.find(tag[quote], quote + 1);
    if (close == std::string_view::npos) return out;
    out.push_back({name, tag.substr(quote + 1, close - quote - 1), begin, close + 1});
    at = close + 1;
  }
}

// End of the markup that starts at `lt` (one past its last byte), npos when it never ends.
size_t MarkupEnd(std::string_view xml, size_t lt) {
  auto after = [&](std::string_view closer, size_t from) {
    size_t at = xml.find(closer, from);
    return at == std::string_view::npos ? at : at + closer.size();
  };
  // Comments, CDATA and processing instructions may hold '>' and unpaired quotes, so each is
  // matched by its own closer before the quote-aware scan below.
  if (xml.substr(lt, 4) == "<!--") return after("-->", lt + 4);
  if (xml.substr(lt, 9) == "<![CDATA[") return after("]]>", lt + 9);
  if (xml.substr(lt, 2) == "<?") return after("?>", lt + 2);
  // A '>' is legal inside an attribute value, so only one outside quotes ends the tag.
  char quote = 0;
  for (size_t at = lt + 1; at < xml.size(); ++at) {
    char c = xml[at];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return at + 1;
    }
  }
  return std::string_view::npos;
}

// True when `value` is no usable index under `limit`: too large, empty, or holding anything but
// digits. With limit 5, "4" is false while "5" and "-1" are true; limit 0 makes every value true.
// Nineteen digits always fit in 64 bits, so the sum cannot wrap.
bool NotBelow(std::string_view value, uint64_t limit) {
  uint64_t n = 0;
  if (value.empty() || value.size() > 19) return true;
  for (char c : value) {
    if (c < '0' || c > '9') return true;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n >= limit;
}

}  // namespace

// A streaming pass: worksheets can be large, and a tree of one costs many times its size.
CellFix FixWorksheetReferences(std::string_view xml, uint64_t sharedStrings, uint64_t cellFormats) {
  CellFix fix;
  // The scan below relies on well-formed markup; other input gets back an untouched CellFix.
  if (!IsWellFormedXml(xml)) return fix;
  std::string out;
  out.reserve(xml.size());
  bool changed = false;
  size_t pos = 0;
  // Each round copies the text before the next '<', then that markup, to `out`. `pos` stays just
  // past the input already handled, so whatever is not cut deliberately comes through byte for
  // byte.
  while (pos < xml.size()) {
    size_t lt = xml.find('<', pos);
    if (lt == std::string_view::npos) {
      out.append(xml.substr(pos));
      break;
    }
    out.append(xml.substr(pos, lt - pos));
    size_t end = MarkupEnd(xml, lt);
    if (end == std::string_view::npos) return {};  // cannot happen in a well-formed text
    std::string_view tag = xml.substr(lt, end - lt);
    pos = end;
    if (tag[1] == '/' || tag[1] == '?' || tag[1] == '!') {
      out.append(tag);
      continue;
    }
    std::string_view qname = tag.substr(1, std::min(tag.find_first_of(" \t\r\n/>"), tag.size()) - 1);
    std::string_view local = LocalName(qname);
    // Cells and rows keep their format index in "s", columns in "style"; other elements are copied
    // as they stand.
    const char* styleName = local == "c" || local == "row" ? "s" : local == "col" ? "style" : nullptr;
    if (!styleName) {
      out.append(tag);
      continue;
    }
    std::vector<TagAttribute> attributes = TagAttributes(tag);
    // Points into `attributes`, which must not change until the tag has been written.
    std::vector<const TagAttribute*> removed;
    bool sharedString = false;
    for (const TagAttribute& a : attributes) {
      if (a.name == styleName && NotBelow(a.value, cellFormats)) {
        removed.push_back(&a);
        ++fix.formatsDropped;
      }
      // t="s" means that the cell's value is an index into the shared strings, not the text
      // itself.
      if (local == "c" && a.name == "t" && a.value == "s") sharedString = true;
    }
    if (!removed.empty() && local == "row")
      for (const TagAttribute& a : attributes)
        if (a.name == "customFormat") removed.push_back(&a);
    bool selfClosing = tag[tag.size() - 2] == '/';
    std::string content, closing;
    if (sharedString && !selfClosing) {
      // A cell holds no nested cell: its content runs to the first end tag of its name.
      std::string closeTag = "</" + std::string(qname) + ">";
      size_t close = xml.find(closeTag, pos);
      if (close == std::string_view::npos) return {};
      std::string_view inner = xml.substr(pos, close - pos);
      // Moves past the whole cell, so the main loop never sees its content; `content` and
      // `closing` must be written out below.
      pos = close + closeTag.size();
      closing = closeTag;
      std::string prefix(qname.substr(0, qname.size() - local.size()));
      std::string open = "<" + prefix + "v>", shut = "</" + prefix + "v>";
      size_t v = inner.find(open), vEnd = inner.find(shut);
      if (v != std::string_view::npos && vEnd != std::string_view::npos && vEnd > v) {
        std::string_view index = inner.substr(v + open.size(), vEnd - v - open.size());
        // With 5 shared strings, `<c r="A1" t="s"><v>7</v></c>` becomes `<c r="A1"></c>`. Other
        // content, such as a formula, stays. The type goes with the value, as it describes an
        // index that is no longer there.
        if (NotBelow(index, sharedStrings)) {
          content = std::string(inner.substr(0, v)) + std::string(inner.substr(vEnd + shut.size()));
          for (const TagAttribute& a : attributes)
            if (a.name == "t") removed.push_back(&a);
          ++fix.valuesDropped;
        } else {
          content = inner;
          // Counts the references that remain valid, so it can be above zero for a sheet that
          // needs no change.
          ++fix.sharedStringRefs;
        }
      } else {
        content = inner;
      }
    }
    if (removed.empty()) {
      out.append(tag);
    } else {
      // This also covers a dropped value, because its "t" attribute is always removed with it.
      changed = true;
      size_t at = 0;
      // The attributes were collected by reason, not by position: "s" comes before "t" even when
      // the tag has them the other way round. Copying the gaps between them needs ascending
      // offsets.
      std::sort(removed.begin(), removed.end(), [](auto* a, auto* b) { return a->begin < b->begin; });
      for (const TagAttribute* a : removed) {
        out.append(tag.substr(at, a->begin - at));
        at = a->end;
      }
      out.append(tag.substr(at));
    }
    out += content;
    out += closing;
  }
  if (changed) fix.xml = std::move(out);
  return fix;
}

std::optional<std::string> RemoveWorksheetReferences(std::string_view xml, const std::set<std::string>& ids) {
  Doc doc = Parse(xml);
  if (!doc || ids.empty()) return std::nullopt;
  static const std::set<std::string> lists = {"tableParts", "hyperlinks", "controls", "oleObjects"};
  bool changed = false;
  // Matches are only gathered during the walk and removed afterwards, so the walk never has to
  // step on from a removed node.
  std::vector<xmlNode*> doomed;
  ForEachElement(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
    // Only an id in the relationships namespace counts; a plain "id" attribute is something else.
    auto id = Attribute(node, "id", kRelNs);
    if (id && ids.count(*id)) doomed.push_back(node);
  });
  for (xmlNode* node : doomed) {
    // Read before the removal, since the node's links cannot be relied on afterwards.
    xmlNode* parent = node->parent;
    Remove(node);
    changed = true;
    // A control or embedded object sits in a wrapper of its own inside its list.
    while (parent && parent->type == XML_ELEMENT_NODE && !xmlFirstElementChild(parent) &&
           (lists.count(Name(parent)) || Name(parent) == "AlternateContent" || Name(parent) == "Choice" || Name(parent) == "Fallback")) {
      // Climbs while removal leaves an empty list or wrapper: losing its only tablePart takes
      // tableParts away too. The climb ends at the first parent that still has a child element or
      // is not one of the named kinds.
      xmlNode* up = parent->parent;
      Remove(parent);
      parent = up;
    }
  }
  if (!changed) return std::nullopt;
  // Lists that survive must state their new length: count="3" with one entry removed becomes "2".
  // A list without the attribute does not gain one.
  ForEachElement(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
    if (!lists.count(Name(node)) || !Attribute(node, "count")) return;
    uint64_t n = 0;
    for (xmlNode* child = xmlFirstElementChild(node); child; child = xmlNextElementSibling(child)) ++n;
    xmlSetProp(node, X("count"), X(std::to_string(n).c_str()));
  });
  return Dump(doc.get());
}

// Counts only xf elements directly inside cellXfs, the list cell formats index into; those in
// cellStyleXfs are left out. Returns 0 when the styles do not parse, and as a limit 0 makes
// FixWorksheetReferences drop every format index.
uint64_t CountCellFormats(std::string_view stylesXml) {
  Doc doc = Parse(stylesXml);
  if (!doc) return 0;
  uint64_t count = 0;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  for (xmlNode* node = xmlFirstElementChild(root); node; node = xmlNextElementSibling(node))
    if (Name(node) == "cellXfs")
      for (xmlNode* xf = xmlFirstElementChild(node); xf; xf = xmlNextElementSibling(xf)) count += Name(xf) == "xf";
  return count;
}

}  // namespace salvage
