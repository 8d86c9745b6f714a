// Making the main part, its relationships, the content-types part and worksheet cells agree
// with the parts that survived. Works on libxml2 trees; every text written reads back strictly.
#include "salvage_structure.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "salvage_xml.h"

namespace salvage {
namespace {

// Keeps an Office package consistent after parts were lost. ParseRelationships turns a .rels part
// into a list, ResolveTarget turns each target into a part name to look up among the survivors,
// and WriteRelationshipsXml writes the list back. FixMainPart runs on these: it filters the old
// relationships, pairs references with unclaimed parts, then links what is left over, its steps
// sharing one set of claimed parts and one id allocator. The worksheet functions edit a tree,
// except for cell references, which are fixed in one pass over the text. Only constant tables
// outlive a call.
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Namespace of the elements inside a .rels part; the one above marks the id attributes by which
// other parts refer to those relationships.
constexpr const char* kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kSpreadsheetNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Frees the whole tree, so no node pointer taken from a document may be used after its Doc is gone
// or reassigned.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// Gives null for anything the strict check refuses, so callers need a single test for absent,
// damaged and oversized input.
Doc Parse(std::string_view xml) {
  // xmlReadMemory takes its length as an int; a larger size would not survive the cast below.
  if (xml.size() > static_cast<size_t>(INT_MAX) || !IsWellFormedXml(xml)) return nullptr;
  // Nothing is fetched from the network, the parser's built-in size limits are lifted for large
  // parts, and messages are kept off the error stream.
  return Doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Serialises the tree as UTF-8, whatever encoding the part was read in.
std::string Dump(xmlDoc* doc) {
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &buffer, &size, "UTF-8");
  // A failed dump leaves the buffer null, which becomes an empty text here.
  std::string text(reinterpret_cast<const char*>(buffer), buffer ? static_cast<size_t>(size) : 0);
  // The buffer belongs to libxml2's allocator and has to go back through xmlFree.
  xmlFree(buffer);
  return text;
}

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Strips a namespace prefix: x:row gives row, and a name without a colon comes back whole. The
// result is a view into the argument.
std::string_view LocalName(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// libxml2 stores the prefix apart from the name, so comparisons with this result hold under any
// prefix the producer chose.
std::string Name(const xmlNode* node) { return node->name ? reinterpret_cast<const char*>(node->name) : ""; }

// Without a namespace only unqualified attributes are found, which keeps id and r:id apart. An
// attribute that is present but empty gives an empty string, not none.
std::optional<std::string> Attribute(xmlNode* node, const char* name, const char* ns = nullptr) {
  xmlChar* value = ns ? xmlGetNsProp(node, X(name), X(ns)) : xmlGetNoNsProp(node, X(name));
  if (!value) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  // libxml2 returns an allocated copy of the value, which the caller has to free.
  xmlFree(value);
  return text;
}

// Every element below `node` in document order.
void ForEachElement(xmlNode* node, const std::function<void(xmlNode*)>& visit) {
  // A null node is an empty tree, so callers may pass a root they did not test.
  for (xmlNode* child = node ? node->children : nullptr; child;) {
    xmlNode* next = child->next;  // the visitor may unlink the child
    if (child->type == XML_ELEMENT_NODE) {
      visit(child);
      if (child->parent == node) ForEachElement(child, visit);
    }
    child = next;
  }
}

// Takes out the element with everything below it; all pointers into that subtree are dead
// afterwards.
void Remove(xmlNode* node) {
  // xmlFreeNode does not detach the node, so without this step the parent and siblings would keep
  // pointing at freed memory.
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

// Makes text fit for a double-quoted attribute value, which is why the apostrophe can stay as it
// is. The input must be unescaped, or its ampersands are escaped twice.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Turns my%20sheet.xml into my sheet.xml. A percent sign without two hex digits after it is kept
// as ordinary text.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
      // Together with the loop's own step this passes the three characters of the escape.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Keeps the trailing slash, so a file name can be appended directly: xl/workbook.xml gives xl/,
// and a part at the package root gives an empty string.
std::string FolderOf(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// Writes a target that ResolveTarget leads back to the part. From xl/workbook.xml, the part
// xl/worksheets/sheet1.xml becomes worksheets/sheet1.xml; a part outside the source's folder gets
// a leading slash, which means the package root, instead of a chain of parent steps.
std::string RelativeTarget(std::string_view sourcePart, const std::string& part) {
  std::string folder = FolderOf(sourcePart);
  if (part.compare(0, folder.size(), folder) == 0) return part.substr(folder.size());
  return "/" + part;
}

// A family of numbered parts that one kind of main-part element points at.
struct Pool {
  const char* prefix;  // "xl/worksheets/sheet": members are prefix + number + ".xml"
  const char* type;    // relationship type after the office base
};

// Pairs a referring element with the families of parts it may point at. The order of the pools is
// the order of preference when a lost reference is matched.
struct IdList {
  const char* element;  // local name of the referring element in the main part
  std::vector<Pool> pools;
};

// A part with one fixed name that the main part reaches through its relationship alone, with no
// element carrying the id.
struct Standing {
  const char* part;
  const char* type;
};

struct FormatRules {
  std::vector<IdList> idLists;
  std::vector<Standing> standing;
};

// The tables are static, so the Pool pointers that Unclaimed hands out stay valid. The sheet list
// must remain the first list of the spreadsheet rules, because FixMainPart takes it by index 0.
const FormatRules& RulesOf(OfficeFormat format) {
  static const FormatRules spreadsheet{
      {{"sheet", {{"xl/worksheets/sheet", "worksheet"}, {"xl/chartsheets/sheet", "chartsheet"}, {"xl/dialogsheets/sheet", "dialogsheet"}}},
       {"externalReference", {{"xl/externalLinks/externalLink", "externalLink"}}},
       {"pivotCache", {{"xl/pivotCache/pivotCacheDefinition", "pivotCacheDefinition"}}}},
      {{"xl/styles.xml", "styles"}, {"xl/sharedStrings.xml", "sharedStrings"}, {"xl/theme/theme1.xml", "theme"}}};
  static const FormatRules presentation{
      {{"sldMasterId", {{"ppt/slideMasters/slideMaster", "slideMaster"}}},
       {"notesMasterId", {{"ppt/notesMasters/notesMaster", "notesMaster"}}},
       {"handoutMasterId", {{"ppt/handoutMasters/handoutMaster", "handoutMaster"}}},
       {"sldId", {{"ppt/slides/slide", "slide"}}}},
      {{"ppt/presProps.xml", "presProps"}, {"ppt/viewProps.xml", "viewProps"}, {"ppt/tableStyles.xml", "tableStyles"},
       {"ppt/theme/theme1.xml", "theme"}, {"ppt/commentAuthors.xml", "commentAuthors"}}};
  static const FormatRules word{
      {{"headerReference", {{"word/header", "header"}}}, {"footerReference", {{"word/footer", "footer"}}}},
      {{"word/styles.xml", "styles"}, {"word/settings.xml", "settings"}, {"word/webSettings.xml", "webSettings"},
       {"word/fontTable.xml", "fontTable"}, {"word/theme/theme1.xml", "theme"}, {"word/numbering.xml", "numbering"},
       {"word/footnotes.xml", "footnotes"}, {"word/endnotes.xml", "endnotes"}, {"word/comments.xml", "comments"}}};
  switch (format) {
    case OfficeFormat::Spreadsheet: return spreadsheet;
    case OfficeFormat::Presentation: return presentation;
    case OfficeFormat::WordProcessing: break;
  }
  return word;
}

// The number of a pool member ("xl/worksheets/sheet12.xml" -> 12), none for other names.
std::optional<uint64_t> MemberNumber(const Pool& pool, const std::string& part) {
  std::string_view prefix = pool.prefix;
  // The 4 is the length of .xml; a name with nothing between prefix and extension is refused here.
  if (part.size() <= prefix.size() + 4 || part.compare(0, prefix.size(), prefix) != 0 || !part.ends_with(".xml"))
    return std::nullopt;
  std::string_view digits(part.data() + prefix.size(), part.size() - prefix.size() - 4);
  // Nine digits at most keep the conversion below from overflowing, and a name such as
  // sheet1_old.xml is refused because it is not all digits.
  if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(std::string(digits));
}

// Unclaimed members of the pools, by pool then number.
std::vector<std::pair<const Pool*, std::string>> Unclaimed(const IdList& list, const std::set<std::string>& parts,
                                                           const std::set<std::string>& claimed) {
  // The results point into the list passed in, so it must outlive them.
  std::vector<std::pair<const Pool*, std::string>> out;
  for (const Pool& pool : list.pools) {
    std::vector<std::pair<uint64_t, std::string>> members;
    // The set is sorted, so all names with this prefix lie in one run that starts at lower_bound.
    for (auto it = parts.lower_bound(pool.prefix); it != parts.end() && it->compare(0, strlen(pool.prefix), pool.prefix) == 0; ++it)
      if (auto n = MemberNumber(pool, *it); n && !claimed.count(*it)) members.emplace_back(*n, *it);
    // The set's order is by text and puts sheet10 before sheet2; sorting the pairs puts 2 before
    // 10.
    std::sort(members.begin(), members.end());
    for (auto& m : members) out.emplace_back(&pool, m.second);
  }
  return out;
}

// Hands out relationship ids that clash with none reported through Use. With rId1 and rId3 in use,
// Next gives rId2 and then rId4.
class IdAllocator {
 public:
  void Use(const std::string& id) { m_used.insert(id); }
  std::string Next() {
    std::string id;
    do id = "rId" + std::to_string(++m_next);
    while (m_used.count(id));
    // An id given out counts as used at once, even if the caller has not written it yet.
    m_used.insert(id);
    return id;
  }

 private:
  std::set<std::string> m_used;
  uint64_t m_next = 0;
};

std::string Plural(uint64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// A workbook listing `sheets` (relationship ids in order), named Sheet1..N.
std::string WorkbookXml(const std::vector<std::string>& ids) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<workbook xmlns=\"" + std::string(kSpreadsheetNs) +
      "\" xmlns:r=\"" + kRelNs + "\"><bookViews><workbookView/></bookViews><sheets>";
  // Tab names and sheetId both count from 1, while the relationship ids are taken as given and
  // escaped.
  for (size_t i = 0; i < ids.size(); ++i)
    xml += "<sheet name=\"Sheet" + std::to_string(i + 1) + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + Escape(ids[i]) + "\"/>";
  return xml + "</sheets></workbook>";
}

// After sheets were removed from a workbook: sheet-local names follow their sheet's new
// position or go with it, and the window's tab indexes stay inside the list.
void RenumberSheets(xmlNode* root, const std::vector<bool>& removed) {
  // Maps old positions to new ones, with -1 for a removed sheet. If the second of three sheets
  // went, the map is 0, -1, 1. The flags must be in list order, one per sheet.
  std::vector<long> newIndex(removed.size(), -1);
  long next = 0;
  for (size_t i = 0; i < removed.size(); ++i)
    if (!removed[i]) newIndex[i] = next++;
  ForEachElement(root, [&](xmlNode* node) {
    std::string name = Name(node);
    if (name == "definedName") {
      // localSheetId is a zero-based position in the sheet list, not a sheetId. A name without it
      // belongs to the whole workbook and is left alone.
      if (auto local = Attribute(node, "localSheetId")) {
        long old = std::strtol(local->c_str(), nullptr, 10);
        // The range is tested before the lookup, because the number comes from the file and may be
        // past the list or negative.
        if (old < 0 || static_cast<size_t>(old) >= removed.size() || newIndex[old] < 0) {
          Remove(node);
        } else {
          xmlSetProp(node, X("localSheetId"), X(std::to_string(newIndex[old]).c_str()));
        }
      }
    } else if (name == "workbookView") {
      // Only an index past the sheets left is reset: with two left, 2 becomes 0 while 1 stays.
      for (const char* attr : {"activeTab", "firstSheet"})
        if (auto v = Attribute(node, attr); v && std::strtol(v->c_str(), nullptr, 10) >= next) xmlSetProp(node, X(attr), X("0"));
    }
  });
  // An emptied definedNames is not allowed to stay.
  ForEachElement(root, [&](xmlNode* node) {
    if (Name(node) == "definedNames" && !xmlFirstElementChild(node)) Remove(node);
  });
}

}  // namespace

// An empty list and none mean different things: a sound part without entries gives the first, a
// damaged part or a foreign root element the second. FixMainPart rebuilds only on none.
std::optional<std::vector<Relationship>> ParseRelationships(std::string_view xml) {
  Doc doc = Parse(xml);
  if (!doc) return std::nullopt;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || Name(root) != "Relationships") return std::nullopt;
  std::vector<Relationship> out;
  for (xmlNode* node = xmlFirstElementChild(root); node; node = xmlNextElementSibling(node)) {
    if (Name(node) != "Relationship") continue;
    Relationship r;
    // A missing attribute becomes an empty string, so the entry still reaches the caller, which
    // decides about it; FixMainPart drops entries without an id.
    r.id = Attribute(node, "Id").value_or("");
    r.type = Attribute(node, "Type").value_or("");
    r.target = Attribute(node, "Target").value_or("");
    r.targetMode = Attribute(node, "TargetMode").value_or("");
    out.push_back(std::move(r));
  }
  return out;
}

// Keeps the order of the list. Values are escaped here, so they must be passed in plain form.
std::string WriteRelationshipsXml(const std::vector<Relationship>& relationships) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships xmlns=\"" +
                    std::string(kPackageRelNs) + "\">";
  for (const Relationship& r : relationships) {
    xml += "<Relationship Id=\"" + Escape(r.id) + "\" Type=\"" + Escape(r.type) + "\" Target=\"" + Escape(r.target) + "\"";
    // Without the attribute a target is internal, so an empty mode is left unwritten.
    if (!r.targetMode.empty()) xml += " TargetMode=\"" + Escape(r.targetMode) + "\"";
    xml += "/>";
  }
  return xml + "</Relationships>";
}

// Gives the package part name a target leads to, without a leading slash, as the set of parts
// holds it. From xl/worksheets/sheet1.xml, ../media/image1.png becomes
// xl/worksheets/../media/image1.png and then xl/media/image1.png.
std::string ResolveTarget(std::string_view sourcePart, std::string_view target) {
  std::string decoded = PercentDecode(target);
  size_t cut = decoded.find_first_of("#?");
  if (cut != std::string::npos) decoded.resize(cut);
  // A leading slash counts from the package root, anything else from the folder of the source
  // part.
  std::string path = !decoded.empty() && decoded[0] == '/' ? decoded.substr(1) : FolderOf(sourcePart) + decoded;
  std::vector<std::string> segments;
  size_t start = 0;
  // The last segment has no slash after it; the search then ends at the text's size, and the next
  // start lies one past it, which stops the loop.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string segment = path.substr(start, slash - start);
    if (segment == "..") {
      // A path that climbs above the package root names no part, and the empty result is found in
      // no set of part names.
      if (segments.empty()) return "";
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

// Puts the name under a _rels folder beside the part: xl/workbook.xml gives
// xl/_rels/workbook.xml.rels. An empty name, the package itself, gives _rels/.rels.
std::string RelationshipsPartOf(std::string_view part) {
  size_t slash = part.rfind('/');
  std::string folder = slash == std::string_view::npos ? "" : std::string(part.substr(0, slash + 1));
  std::string name(slash == std::string_view::npos ? part : part.substr(slash + 1));
  return folder + "_rels/" + name + ".rels";
}

// The conventional name for the format, used by FixMainPart when its caller passes none.
std::string MainPartName(OfficeFormat format) {
  switch (format) {
    case OfficeFormat::Spreadsheet: return "xl/workbook.xml";
    case OfficeFormat::Presentation: return "ppt/presentation.xml";
    case OfficeFormat::WordProcessing: break;
  }
  return "word/document.xml";
}

// Works in a fixed order: filter the old relationships, rebuild a workbook that lists no sheet,
// pair or remove references without a relationship, add unlisted sheets if asked, link the
// standing parts, and only then write. The order matters because each step claims parts that later
// ones must not link again. For presentations and documents whose main part cannot be parsed, only
// the relationships are mended.
MainPartFix FixMainPart(OfficeFormat format, const std::set<std::string>& parts, std::optional<std::string_view> mainXml,
                        std::optional<std::string_view> relsXml, const std::string& mainPart, bool listOrphans) {
  MainPartFix fix;
  const std::string mainName = mainPart.empty() ? MainPartName(format) : mainPart;
  const FormatRules& rules = RulesOf(format);
  const std::string base = kOfficeRelationshipBase;

  std::optional<std::vector<Relationship>> old = relsXml ? ParseRelationships(*relsXml) : std::nullopt;
  // Absent and unreadable relationships are treated alike: both start from an empty list.
  fix.relsRebuilt = !old;
  std::vector<Relationship> rels;
  std::set<std::string> ids, claimed;
  uint64_t dropped = 0, added = 0;
  IdAllocator allocator;
  for (const Relationship& r : old ? *old : std::vector<Relationship>{}) {
    // An external target names nothing in the package, so it gets no part name, cannot be missing
    // and claims nothing.
    std::string part = r.targetMode == "External" ? "" : ResolveTarget(mainName, r.target);
    bool gone = r.targetMode != "External" && !parts.count(part);
    // Ids must be unique within the part, so the first entry with an id wins and later ones are
    // dropped, as are entries without an id.
    if (r.id.empty() || ids.count(r.id) || gone) {
      ++dropped;
      continue;
    }
    ids.insert(r.id);
    allocator.Use(r.id);
    // Claiming goes by part and not by type: a part reached by any kept relationship is not
    // offered to another reference.
    if (!part.empty()) claimed.insert(part);
    rels.push_back(r);
  }

  Doc doc = mainXml ? Parse(*mainXml) : nullptr;
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  bool mainChanged = false;

  if (format == OfficeFormat::Spreadsheet) {
    bool listsSheets = false;
    // A sheet element counts only if it carries a relationship id; without one it leads to no
    // part.
    if (root) ForEachElement(root, [&](xmlNode* node) { listsSheets |= Name(node) == "sheet" && Attribute(node, "id", kRelNs).has_value(); });
    if (!listsSheets) {
      // The sheets the surviving relationships name keep their ids; the rest follow in number order.
      std::vector<std::string> sheetIds;
      // Relationships are walked in file order, so that order becomes the tab order of these
      // sheets.
      for (const Relationship& r : rels)
        for (const Pool& pool : rules.idLists[0].pools)
          if (r.type == base + pool.type) sheetIds.push_back(r.id);
      for (auto& [pool, part] : Unclaimed(rules.idLists[0], parts, claimed)) {
        std::string id = allocator.Next();
        rels.push_back({id, base + pool->type, RelativeTarget(mainName, part), ""});
        claimed.insert(part);
        sheetIds.push_back(id);
        ++added;
      }
      if (!sheetIds.empty()) {
        fix.mainXml = WorkbookXml(sheetIds);
        fix.mainRebuilt = true;
        fix.mainDetail = "rebuilt listing " + Plural(sheetIds.size(), "sheet", "sheets");
        // Assigning the new document frees the old tree, so the root has to be fetched again
        // before it is used.
        doc = Parse(*fix.mainXml);
        root = xmlDocGetRootElement(doc.get());
      } else {
        fix.mainDetail = "no sheet left to list";
      }
    }
  }

  if (root) {
    // Every id the main part uses, whatever the attribute, stays reserved.
    ForEachElement(root, [&](xmlNode* node) {
      for (xmlAttr* a = node->properties; a; a = a->next)
        if (a->ns && a->ns->href && std::string_view(reinterpret_cast<const char*>(a->ns->href)) == kRelNs)
          if (auto v = Attribute(node, reinterpret_cast<const char*>(a->name), kRelNs)) allocator.Use(*v);
    });
    for (const IdList& list : rules.idLists) {
      std::vector<xmlNode*> refs;
      ForEachElement(root, [&](xmlNode* node) {
        if (Name(node) == list.element && Attribute(node, "id", kRelNs)) refs.push_back(node);
      });
      // Removal waits until every reference was looked at, so i + 1 below still means the position
      // in the original list.
      std::vector<bool> removed(refs.size(), false);
      for (size_t i = 0; i < refs.size(); ++i) {
        std::string id = *Attribute(refs[i], "id", kRelNs);
        if (ids.count(id)) continue;
        // Asked again for each reference because every pairing claims a part; two references can
        // never be given the same one.
        auto candidates = Unclaimed(list, parts, claimed);
        if (candidates.empty()) {
          fix.lostReferences.push_back(id);
          removed[i] = true;
          continue;
        }
        // The part numbered like the element's position is the likeliest; else the lowest.
        auto pick = candidates.begin();
        // For the third sheet element with sheet2 and sheet3 free, sheet3 is taken; with only
        // sheet5 and sheet7 free, the first candidate, sheet5, stays. Pools are searched in order,
        // so a worksheet wins over a chart sheet of the same number.
        for (auto it = candidates.begin(); it != candidates.end(); ++it)
          if (MemberNumber(*it->first, it->second) == i + 1) {
            pick = it;
            break;
          }
        // The new relationship takes over the id the element already carries, so the main part
        // itself needs no change.
        rels.push_back({id, base + pick->first->type, RelativeTarget(mainName, pick->second), ""});
        claimed.insert(pick->second);
        ids.insert(id);
        ++added;
      }
      if (std::find(removed.begin(), removed.end(), true) == removed.end()) continue;
      mainChanged = true;
      for (size_t i = 0; i < refs.size(); ++i) {
        if (!removed[i]) continue;
        // The parent has to be read while the element still exists.
        xmlNode* parent = refs[i]->parent;
        Remove(refs[i]);
        // Lists such as sheets, sldIdLst or externalReferences may not stay empty, except the
        // workbook's own list, which then tells that nothing could be listed.
        if (parent && parent != root && !xmlFirstElementChild(parent) && Name(parent) != "sheets") Remove(parent);
      }
      if (format == OfficeFormat::Spreadsheet && std::string(list.element) == "sheet") RenumberSheets(root, removed);
    }
  }

  std::string orphanDetail;
  // A rebuilt workbook is passed over, since it was made from all the sheets that could be found.
  if (root && listOrphans && format == OfficeFormat::Spreadsheet && !fix.mainRebuilt) {
    xmlNode* sheets = nullptr;
    std::set<std::string> listed, names;
    long lastId = 0;
    ForEachElement(root, [&](xmlNode* node) {
      std::string name = Name(node);
      if (name == "sheets" && !sheets) sheets = node;
      if (name != "sheet") return;
      if (auto id = Attribute(node, "id", kRelNs)) listed.insert(*id);
      if (auto n = Attribute(node, "name")) names.insert(*n);
      if (auto n = Attribute(node, "sheetId")) lastId = std::max(lastId, std::strtol(n->c_str(), nullptr, 10));
    });
    std::vector<std::string> orphans;
    // Sheets that still have a relationship but no element come first and keep their ids; files
    // without either follow by pool and number.
    for (const Relationship& r : rels)
      for (const Pool& pool : rules.idLists[0].pools)
        if (r.type == base + pool.type && !listed.count(r.id)) orphans.push_back(r.id);
    for (auto& [pool, part] : Unclaimed(rules.idLists[0], parts, claimed)) {
      std::string id = allocator.Next();
      rels.push_back({id, base + pool->type, RelativeTarget(mainName, part), ""});
      claimed.insert(part);
      orphans.push_back(id);
      ++added;
    }
    // Without a sheets element there is nowhere to add them, though relationships made above are
    // still written.
    if (sheets && !orphans.empty()) {
      // Reuses a prefix already bound to the relationships namespace where the list stands, and
      // declares one on the root only if there is none.
      xmlNs* ns = xmlSearchNsByHref(doc.get(), sheets, X(kRelNs));
      if (!ns) ns = xmlNewNs(root, X(kRelNs), X("r"));
      uint64_t n = 0;
      // Numbers run on past names in use: with Sheet1 and Sheet3 taken, two added sheets become
      // Sheet2 and Sheet4. Their sheetId values continue after the highest one present, so they
      // repeat none.
      for (const std::string& id : orphans) {
        std::string name;
        do name = "Sheet" + std::to_string(++n);
        while (names.count(name));
        names.insert(name);
        xmlNode* sheet = xmlNewChild(sheets, sheets->ns, X("sheet"), nullptr);
        xmlNewProp(sheet, X("name"), X(name.c_str()));
        xmlNewProp(sheet, X("sheetId"), X(std::to_string(++lastId).c_str()));
        xmlNewNsProp(sheet, ns, X("id"), X(id.c_str()));
      }
      mainChanged = true;
      orphanDetail = Plural(orphans.size(), "sheet missing from the list added back", "sheets missing from the list added back");
    }
  }

  // Links a survivor such as xl/styles.xml only if no relationship reaches it yet; one that is
  // absent is passed over without a word.
  for (const Standing& s : rules.standing) {
    if (!parts.count(s.part) || claimed.count(s.part)) continue;
    rels.push_back({allocator.Next(), base + s.type, RelativeTarget(mainName, s.part), ""});
    claimed.insert(s.part);
    ++added;
  }

  // Readable relationships with nothing dropped or added are not written again, and relsXml stays
  // unset.
  if (fix.relsRebuilt || dropped || added) {
    // An empty list is still written if the old part was readable or the main part exists;
    // otherwise there is nothing for it to belong to.
    if (!rels.empty() || !fix.relsRebuilt || parts.count(mainName)) fix.relsXml = WriteRelationshipsXml(rels);
    // The list holds kept and added entries together. If one of five old entries led to an absent
    // part and two were added, it has 6 entries, and 6 - 2 gives 4 kept.
    fix.relsDetail = fix.relsRebuilt ? "rebuilt with " + Plural(rels.size(), "relationship", "relationships")
                                     : Plural(rels.size() - added, "relationship kept", "relationships kept") + ", " +
                                           std::to_string(dropped) + " to absent parts dropped, " + std::to_string(added) + " added";
  }
  // A main part that only gained relationships is not dumped, so the caller keeps its text exactly
  // as it was.
  if (mainChanged && !fix.mainRebuilt) {
    fix.mainXml = Dump(doc.get());
    if (!fix.lostReferences.empty())
      fix.mainDetail = Plural(fix.lostReferences.size(), "reference to a lost part removed", "references to lost parts removed");
    if (!orphanDetail.empty()) fix.mainDetail += (fix.mainDetail.empty() ? "" : ", ") + orphanDetail;
  }
  return fix;
}

namespace {

// One attribute of a start tag as written: its name, its value (not unescaped) and its span.
struct TagAttribute {
  // Both views point into the tag text and are valid only as long as it is.
  std::string_view name;
  std::string_view value;
  // Counting the leading space into the span lets an attribute be cut out without leaving a double
  // gap. In a cell tag with r="A1" and then s="5", the second span runs from 9 to 15.
  size_t begin, end;  // offsets in the tag text, leading space included
};

// The attributes of a well-formed start tag's text.
std::vector<TagAttribute> TagAttributes(std::string_view tag) {
  std::vector<TagAttribute> out;
  // Starts behind the opening bracket and skips the element's name.
  size_t at = 1;
  while (at < tag.size() && !isspace(static_cast<unsigned char>(tag[at])) && tag[at] != '>' && tag[at] != '/') ++at;
  for (;;) {
    size_t begin = at;
    while (at < tag.size() && isspace(static_cast<unsigned char>(tag[at]))) ++at;
    if (at >= tag.size() || tag[at] == '>' || tag[at] == '/') return out;
    size_t nameStart = at;
    while (at < tag.size() && tag[at] != '=' && !isspace(static_cast<unsigned char>(tag[at]))) ++at;
    std::string_view name = tag.substr(nameStart, at - nameStart);
    // Finds the opening quote past the equals sign and any spaces around it; either kind of quote
    // is accepted, and the value ends at the next one of the same kind.
    size_t quote = tag.find_first_of("\"'", at);
    if (quote == std::string_view::npos) return out;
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
  // Comments, CDATA sections and processing instructions are handled first: each has its own
  // closer and may hold brackets and lone quotes that would mislead the scan below.
  if (xml.substr(lt, 4) == "<!--") return after("-->", lt + 4);
  if (xml.substr(lt, 9) == "<![CDATA[") return after("]]>", lt + 9);
  if (xml.substr(lt, 2) == "<?") return after("?>", lt + 2);
  char quote = 0;
  // A closing bracket is legal inside an attribute value, so it ends the tag only outside quotes.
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

// True when an index must go: at or past the limit, empty, or not a plain decimal number. With a
// limit of 3, the value 2 stays while 3 and an empty text do not.
bool NotBelow(std::string_view value, uint64_t limit) {
  uint64_t n = 0;
  // Any number of 19 digits fits in 64 bits, so the sum below cannot overflow.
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
  // Copies the text piece by piece and alters only cell, row and column tags and the content of
  // shared-string cells. With 10 strings left, a cell of type s with value 12 loses both its value
  // and its type but keeps its place and its format.
  CellFix fix;
  if (!IsWellFormedXml(xml)) return fix;
  std::string out;
  out.reserve(xml.size());
  bool changed = false;
  size_t pos = 0;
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
    // End tags, declarations, comments and CDATA sections pass through untouched, so text in them
    // that looks like a cell is never edited.
    if (tag[1] == '/' || tag[1] == '?' || tag[1] == '!') {
      out.append(tag);
      continue;
    }
    std::string_view qname = tag.substr(1, std::min(tag.find_first_of(" \t\r\n/>"), tag.size()) - 1);
    std::string_view local = LocalName(qname);
    // Rows and cells name their format in s, columns in style; no other element is examined.
    const char* styleName = local == "c" || local == "row" ? "s" : local == "col" ? "style" : nullptr;
    if (!styleName) {
      out.append(tag);
      continue;
    }
    std::vector<TagAttribute> attributes = TagAttributes(tag);
    // Holds pointers into the attribute list, which must therefore not change until the tag is
    // written.
    std::vector<const TagAttribute*> removed;
    bool sharedString = false;
    for (const TagAttribute& a : attributes) {
      if (a.name == styleName && NotBelow(a.value, cellFormats)) {
        removed.push_back(&a);
        ++fix.formatsDropped;
      }
      if (local == "c" && a.name == "t" && a.value == "s") sharedString = true;
    }
    // customFormat tells readers to apply the row's s attribute, so it has no meaning once that is
    // gone.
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
      pos = close + closeTag.size();
      closing = closeTag;
      // The value element is looked for under the cell's own prefix: a cell written as x:c is
      // searched for x:v.
      std::string prefix(qname.substr(0, qname.size() - local.size()));
      std::string open = "<" + prefix + "v>", shut = "</" + prefix + "v>";
      size_t v = inner.find(open), vEnd = inner.find(shut);
      if (v != std::string_view::npos && vEnd != std::string_view::npos && vEnd > v) {
        std::string_view index = inner.substr(v + open.size(), vEnd - v - open.size());
        if (NotBelow(index, sharedStrings)) {
          // The type goes together with the value, since type s says the cell holds an index. What
          // else the cell contains is kept.
          content = std::string(inner.substr(0, v)) + std::string(inner.substr(vEnd + shut.size()));
          for (const TagAttribute& a : attributes)
            if (a.name == "t") removed.push_back(&a);
          ++fix.valuesDropped;
        } else {
          content = inner;
          ++fix.sharedStringRefs;
        }
      } else {
        content = inner;
      }
    }
    if (removed.empty()) {
      out.append(tag);
    } else {
      changed = true;
      size_t at = 0;
      // The type attribute is collected after the style but may stand before it in the tag; the
      // copy below moves forward only and needs the spans in order.
      std::sort(removed.begin(), removed.end(), [](auto* a, auto* b) { return a->begin < b->begin; });
      for (const TagAttribute* a : removed) {
        out.append(tag.substr(at, a->begin - at));
        at = a->end;
      }
      out.append(tag.substr(at));
    }
    // Both are empty unless a shared-string cell was read whole above; for other tags the content
    // follows in later rounds.
    out += content;
    out += closing;
  }
  // An empty text in the result tells the caller to keep the sheet as it is; the counts are filled
  // in either way.
  if (changed) fix.xml = std::move(out);
  return fix;
}

// The reverse of RelationshipsPartOf: xl/_rels/workbook.xml.rels gives xl/workbook.xml, and
// _rels/.rels gives an empty name for the package itself. None means the path is no relationships
// part.
std::optional<std::string> SourceOfRelationships(std::string_view relsPart) {
  size_t marker = relsPart.rfind("_rels/");
  if (marker == std::string_view::npos || !relsPart.ends_with(".rels") || (marker > 0 && relsPart[marker - 1] != '/') ||
      relsPart.find('/', marker + 6) != std::string_view::npos)
    return std::nullopt;
  // The 6 and the 5 are the lengths of _rels/ and .rels; the test above makes sure the two do not
  // overlap.
  std::string name(relsPart.substr(marker + 6, relsPart.size() - marker - 6 - 5));
  return std::string(relsPart.substr(0, marker)) + name;
}

// None covers two cases, relationships that cannot be read and ones with nothing to drop; in both
// the part is left alone. Ids are added to droppedIds without clearing it, so one set can gather
// several calls.
std::optional<std::string> DropDanglingRelationships(std::string_view relsXml, std::string_view sourcePart,
                                                     const std::set<std::string>& parts, std::set<std::string>* droppedIds) {
  auto rels = ParseRelationships(relsXml);
  if (!rels) return std::nullopt;
  std::vector<Relationship> kept;
  for (Relationship& r : *rels) {
    if (r.targetMode != "External" && !parts.count(ResolveTarget(sourcePart, r.target))) {
      if (droppedIds) droppedIds->insert(r.id);
      continue;
    }
    kept.push_back(std::move(r));
  }
  // Moving entries out does not shrink the old list, so comparing the sizes still tells whether
  // any was dropped.
  if (kept.size() == rels->size()) return std::nullopt;
  return WriteRelationshipsXml(kept);
}

std::optional<std::string> RemoveWorksheetReferences(std::string_view xml, const std::set<std::string>& ids) {
  Doc doc = Parse(xml);
  if (!doc || ids.empty()) return std::nullopt;
  static const std::set<std::string> lists = {"tableParts", "hyperlinks", "controls", "oleObjects"};
  bool changed = false;
  std::vector<xmlNode*> doomed;
  ForEachElement(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
    auto id = Attribute(node, "id", kRelNs);
    if (id && ids.count(*id)) doomed.push_back(node);
  });
  for (xmlNode* node : doomed) {
    xmlNode* parent = node->parent;
    Remove(node);
    changed = true;
    // A control or embedded object sits in a wrapper of its own inside its list.
    while (parent && parent->type == XML_ELEMENT_NODE && !xmlFirstElementChild(parent) &&
           (lists.count(Name(parent)) || Name(parent) == "AlternateContent" || Name(parent) == "Choice" || Name(parent) == "Fallback")) {
      xmlNode* up = parent->parent;
      Remove(parent);
      parent = up;
    }
  }
  if (!changed) return std::nullopt;
  // Counts the child elements left in each list and corrects its count attribute; a list without
  // that attribute does not gain one.
  ForEachElement(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
    if (!lists.count(Name(node)) || !Attribute(node, "count")) return;
    uint64_t n = 0;
    for (xmlNode* child = xmlFirstElementChild(node); child; child = xmlNextElementSibling(child)) ++n;
    xmlSetProp(node, X("count"), X(std::to_string(n).c_str()));
  });
  return Dump(doc.get());
}

// Counts the xf entries under cellXfs, the list that the s and style attributes index, so the
// result can serve as the cellFormats limit above. An unreadable style part gives 0, the same as
// one without formats.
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
