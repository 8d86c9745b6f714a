// The main part and its relationships made to agree with the parts present: lost references
// removed, unclaimed parts listed again, a workbook rebuilt when it lists no sheet.
#include "repair/salvage/salvage_structure.h"
#include "repair/salvage/salvage_xml.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "port/file_io.h"
#include "port/mapped_file.h"
#include "port/text.h"
#include "xml/characters.h"
#include "xml/names.h"
#include "xml/xml_tree.h"

namespace salvage {

using namespace xml;

namespace {

// A family of numbered parts that one kind of main-part element points at.
struct Pool {
  const char* prefix;  // "xl/worksheets/sheet": members are prefix + number + ".xml"
  const char* type;    // relationship type after the office base
};

struct IdList {
  const char* element;  // local name of the referring element in the main part
  std::vector<Pool> pools;
};

struct Standing {
  const char* part;
  const char* type;  // after the office base, unless a whole address of its own
};

// The macro project's relationship is the one standing part's outside the office base.
constexpr const char* kVbaProjectType = "http://schemas.microsoft.com/office/2006/relationships/vbaProject";

struct FormatRules {
  std::vector<IdList> idLists;
  std::vector<Standing> standing;
};

const FormatRules& RulesOf(OfficeFormat format) {
  static const FormatRules spreadsheet{
      {{"sheet", {{"xl/worksheets/sheet", "worksheet"}, {"xl/chartsheets/sheet", "chartsheet"}, {"xl/dialogsheets/sheet", "dialogsheet"}}},
       {"externalReference", {{"xl/externalLinks/externalLink", "externalLink"}}},
       {"pivotCache", {{"xl/pivotCache/pivotCacheDefinition", "pivotCacheDefinition"}}}},
      {{"xl/styles.xml", "styles"}, {"xl/sharedStrings.xml", "sharedStrings"}, {"xl/theme/theme1.xml", "theme"},
       {"xl/vbaProject.bin", kVbaProjectType}}};
  static const FormatRules presentation{
      {{"sldMasterId", {{"ppt/slideMasters/slideMaster", "slideMaster"}}},
       {"notesMasterId", {{"ppt/notesMasters/notesMaster", "notesMaster"}}},
       {"handoutMasterId", {{"ppt/handoutMasters/handoutMaster", "handoutMaster"}}},
       {"sldId", {{"ppt/slides/slide", "slide"}}}},
      {{"ppt/presProps.xml", "presProps"}, {"ppt/viewProps.xml", "viewProps"}, {"ppt/tableStyles.xml", "tableStyles"},
       {"ppt/theme/theme1.xml", "theme"}, {"ppt/commentAuthors.xml", "commentAuthors"}, {"ppt/vbaProject.bin", kVbaProjectType}}};
  static const FormatRules word{
      {{"headerReference", {{"word/header", "header"}}}, {"footerReference", {{"word/footer", "footer"}}}},
      {{"word/styles.xml", "styles"}, {"word/settings.xml", "settings"}, {"word/webSettings.xml", "webSettings"},
       {"word/fontTable.xml", "fontTable"}, {"word/theme/theme1.xml", "theme"}, {"word/numbering.xml", "numbering"},
       {"word/footnotes.xml", "footnotes"}, {"word/endnotes.xml", "endnotes"}, {"word/comments.xml", "comments"},
       {"word/vbaProject.bin", kVbaProjectType}}};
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
  if (part.size() <= prefix.size() + 4 || part.compare(0, prefix.size(), prefix) != 0 || !part.ends_with(".xml"))
    return std::nullopt;
  std::string_view digits(part.data() + prefix.size(), part.size() - prefix.size() - 4);
  if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoull(std::string(digits));
}

// Unclaimed members of the pools, by pool then number.
std::vector<std::pair<const Pool*, std::string>> Unclaimed(const IdList& list, const std::set<std::string>& parts,
                                                           const std::set<std::string>& claimed) {
  std::vector<std::pair<const Pool*, std::string>> out;
  for (const Pool& pool : list.pools) {
    std::vector<std::pair<uint64_t, std::string>> members;
    for (auto it = parts.lower_bound(pool.prefix); it != parts.end() && it->compare(0, strlen(pool.prefix), pool.prefix) == 0; ++it)
      if (auto n = MemberNumber(pool, *it); n && !claimed.count(*it)) members.emplace_back(*n, *it);
    std::sort(members.begin(), members.end());
    for (auto& m : members) out.emplace_back(&pool, m.second);
  }
  return out;
}

std::string Plural(uint64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// The name a sheet comes back under when nothing that survived ties its part to the name it had:
// recognisable from the part ("xl/worksheets/sheet3.xml" -> "Recovered sheet 3"), never one of
// the workbook's names, so no sheet's rows show under another sheet's name.
std::string RecoveredSheetName(const Pool& pool, const std::string& part) {
  std::string_view prefix = pool.prefix;
  std::string kind = prefix.find("chartsheets") != std::string_view::npos    ? "Recovered chart sheet "
                     : prefix.find("dialogsheets") != std::string_view::npos ? "Recovered dialog sheet "
                                                                             : "Recovered sheet ";
  auto n = MemberNumber(pool, part);
  return kind + (n ? std::to_string(*n) : "");
}

std::string UniqueName(std::string name, std::set<std::string>& taken) {
  std::string candidate = name;
  for (int n = 2; taken.count(candidate); ++n) candidate = name + " (" + std::to_string(n) + ")";
  taken.insert(candidate);
  return candidate;
}

// A workbook listing `sheets` (relationship id and name, in order).
std::string WorkbookXml(const std::vector<std::pair<std::string, std::string>>& sheets) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<workbook xmlns=\"" + std::string(kSpreadsheetNamespace) +
      "\" xmlns:r=\"" + kOfficeRelationshipsNamespace + "\"><bookViews><workbookView/></bookViews><sheets>";
  for (size_t i = 0; i < sheets.size(); ++i)
    xml += "<sheet name=\"" + Escape(sheets[i].second) + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" +
           Escape(sheets[i].first) + "\"/>";
  return xml + "</sheets></workbook>";
}

// After sheets were removed from a workbook: sheet-local names follow their sheet's new
// position or go with it, and the window's tab indexes stay inside the list.
void RenumberSheets(xmlNode* root, const std::vector<bool>& removed) {
  std::vector<long> newIndex(removed.size(), -1);
  long next = 0;
  for (size_t i = 0; i < removed.size(); ++i)
    if (!removed[i]) newIndex[i] = next++;
  std::vector<xmlNode*> doomed;
  ForEachElement(root, [&](xmlNode* node) {
    std::string name = Name(node);
    if (name == "definedName") {
      if (auto local = Attribute(node, "localSheetId")) {
        long old = std::strtol(local->c_str(), nullptr, 10);
        if (old < 0 || static_cast<size_t>(old) >= removed.size() || newIndex[old] < 0) {
          doomed.push_back(node);
        } else {
          xmlSetProp(node, X("localSheetId"), X(std::to_string(newIndex[old]).c_str()));
        }
      }
    } else if (name == "workbookView") {
      for (const char* attr : {"activeTab", "firstSheet"})
        if (auto v = Attribute(node, attr); v && std::strtol(v->c_str(), nullptr, 10) >= next) xmlSetProp(node, X(attr), X("0"));
    }
  });
  for (xmlNode* node : Outermost(doomed)) Remove(node);
  // An emptied definedNames is not allowed to stay.
  std::vector<xmlNode*> empty;
  ForEachElement(root, [&](xmlNode* node) {
    if (Name(node) == "definedNames" && !xmlFirstElementChild(node)) empty.push_back(node);
  });
  for (xmlNode* node : empty) Remove(node);
}

}  // namespace

MainPartFix FixMainPart(OfficeFormat format, const std::set<std::string>& parts, std::optional<std::string_view> mainXml,
                        std::optional<std::string_view> relsXml, const std::string& mainPart, bool listOrphans) {
  MainPartFix fix;
  const std::string mainName = mainPart.empty() ? MainPartName(format) : mainPart;
  const FormatRules& rules = RulesOf(format);
  const std::string base = kOfficeRelationshipTypeBase;

  std::optional<std::vector<package::Relationship>> old = relsXml ? package::ParseRelationships(*relsXml) : std::nullopt;
  fix.relsRebuilt = !old;
  std::vector<package::Relationship> rels;
  std::set<std::string> ids, claimed;
  uint64_t dropped = 0, added = 0;
  package::RelationshipIds allocator;
  for (const package::Relationship& r : old ? *old : std::vector<package::Relationship>{}) {
    std::string part = r.targetMode == "External" ? "" : package::ResolveTarget(mainName, r.target);
    bool gone = r.targetMode != "External" && !parts.count(part);
    if (r.id.empty() || ids.count(r.id) || gone) {
      ++dropped;
      continue;
    }
    ids.insert(r.id);
    allocator.Use(r.id);
    if (!part.empty()) claimed.insert(part);
    rels.push_back(r);
  }

  Doc doc = mainXml ? Parse(*mainXml) : nullptr;
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  bool mainChanged = false;
  bool listApart = false;  // parts whose elements could not be told apart are listed anew

  if (format == OfficeFormat::Spreadsheet) {
    bool listsSheets = false;
    if (root) ForEachElement(root, [&](xmlNode* node) { listsSheets |= Name(node) == "sheet" && Attribute(node, "id", kOfficeRelationshipsNamespace).has_value(); });
    if (!listsSheets) {
      // The sheets the surviving relationships name keep their ids; the rest follow in number
      // order. No name survived with them: each is named after its part.
      std::vector<std::pair<std::string, std::string>> sheets;
      std::set<std::string> taken;
      for (const package::Relationship& r : rels)
        for (const Pool& pool : rules.idLists[0].pools)
          if (r.type == base + pool.type) {
            std::string part = package::ResolveTarget(mainName, r.target);
            sheets.emplace_back(r.id, UniqueName(RecoveredSheetName(pool, part), taken));
            fix.recoveredSheets.push_back(sheets.back().second);
          }
      for (auto& [pool, part] : Unclaimed(rules.idLists[0], parts, claimed)) {
        std::string id = allocator.Next();
        rels.push_back({id, base + pool->type, RelativeTarget(mainName, part), ""});
        claimed.insert(part);
        sheets.emplace_back(id, UniqueName(RecoveredSheetName(*pool, part), taken));
        fix.recoveredSheets.push_back(sheets.back().second);
        ++added;
      }
      for (const auto& sheet : sheets) ids.insert(sheet.first);  // the list written is whole
      if (!sheets.empty()) {
        fix.mainXml = WorkbookXml(sheets);
        fix.mainRebuilt = true;
        fix.mainDetail = "rebuilt listing " + Plural(sheets.size(), "sheet", "sheets");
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
        if (a->ns && a->ns->href && std::string_view(reinterpret_cast<const char*>(a->ns->href)) == kOfficeRelationshipsNamespace)
          if (auto v = Attribute(node, reinterpret_cast<const char*>(a->name), kOfficeRelationshipsNamespace)) allocator.Use(*v);
    });
    for (const IdList& list : rules.idLists) {
      std::vector<xmlNode*> refs;
      ForEachElement(root, [&](xmlNode* node) {
        if (Name(node) == list.element && Attribute(node, "id", kOfficeRelationshipsNamespace)) refs.push_back(node);
      });
      std::vector<bool> removed(refs.size(), false);
      const std::string element = list.element;
      // Sheets carry the names the user knows them by, slides their order: such an element is
      // tied to a part only when nothing else is possible, every element without a relationship
      // against exactly as many parts that nothing claims. Otherwise a guess could show one
      // sheet's rows under another's name; the elements go and their parts come back listed
      // apart (below).
      const bool identifying = (format == OfficeFormat::Spreadsheet && element == "sheet") ||
                               (format == OfficeFormat::Presentation && element == "sldId");
      size_t unknown = 0;
      for (xmlNode* ref : refs) unknown += !ids.count(*Attribute(ref, "id", kOfficeRelationshipsNamespace));
      const size_t unclaimed = Unclaimed(list, parts, claimed).size();
      const bool tieByOrder = !identifying || unknown == unclaimed;
      if (identifying && tieByOrder && unknown > 1) fix.tiedByOrder += unknown;
      for (size_t i = 0; i < refs.size(); ++i) {
        std::string id = *Attribute(refs[i], "id", kOfficeRelationshipsNamespace);
        if (ids.count(id)) continue;
        auto candidates = Unclaimed(list, parts, claimed);
        if (candidates.empty() || !tieByOrder) {
          fix.lostReferences.push_back(id);
          if (format == OfficeFormat::Spreadsheet && element == "sheet")
            if (auto name = Attribute(refs[i], "name")) fix.lostSheets.push_back(*name);
          removed[i] = true;
          continue;
        }
        // The part numbered like the element's position is the likeliest; else the lowest.
        auto pick = candidates.begin();
        for (auto it = candidates.begin(); it != candidates.end(); ++it)
          if (MemberNumber(*it->first, it->second) == i + 1) {
            pick = it;
            break;
          }
        rels.push_back({id, base + pick->first->type, RelativeTarget(mainName, pick->second), ""});
        claimed.insert(pick->second);
        ids.insert(id);
        ++added;
      }
      if (identifying && !tieByOrder && unknown) listApart = true;
      if (std::find(removed.begin(), removed.end(), true) == removed.end()) continue;
      mainChanged = true;
      std::vector<xmlNode*> doomed;
      for (size_t i = 0; i < refs.size(); ++i)
        if (removed[i]) doomed.push_back(refs[i]);
      for (xmlNode* node : Outermost(doomed)) {
        xmlNode* parent = node->parent;
        Remove(node);
        // Lists such as sheets, sldIdLst or externalReferences may not stay empty, except the
        // workbook's own list, which then tells that nothing could be listed.
        if (parent && parent != root && !xmlFirstElementChild(parent) && Name(parent) != "sheets") Remove(parent);
      }
      if (format == OfficeFormat::Spreadsheet && std::string(list.element) == "sheet") RenumberSheets(root, removed);
    }
  }

  std::string apartDetail;
  if (root && listApart && format == OfficeFormat::Presentation) {
    // Slides whose place in the show was lost come back after the others, in number order.
    const IdList& slides = rules.idLists[3];
    xmlNode* list = nullptr;
    xmlNode* after = nullptr;
    unsigned long lastId = 255;
    for (xmlNode* child = xmlFirstElementChild(root); child; child = xmlNextElementSibling(child)) {
      std::string name = Name(child);
      if (name == "sldIdLst") list = child;
      if (name == "sldMasterIdLst" || name == "notesMasterIdLst" || name == "handoutMasterIdLst") after = child;
    }
    if (list)
      for (xmlNode* id = xmlFirstElementChild(list); id; id = xmlNextElementSibling(id))
        if (auto v = Attribute(id, "id")) lastId = std::max(lastId, std::strtoul(v->c_str(), nullptr, 10));
    auto candidates = Unclaimed(slides, parts, claimed);
    if (!candidates.empty()) {
      if (!list) {
        list = xmlNewDocNode(doc.get(), root->ns, X("sldIdLst"), nullptr);
        if (after) xmlAddNextSibling(after, list);
        else if (xmlNode* first = xmlFirstElementChild(root)) xmlAddPrevSibling(first, list);
        else xmlAddChild(root, list);
      }
      xmlNs* ns = xmlSearchNsByHref(doc.get(), list, X(kOfficeRelationshipsNamespace));
      if (!ns) ns = xmlNewNs(root, X(kOfficeRelationshipsNamespace), X("r"));
      for (auto& [pool, part] : candidates) {
        std::string id = allocator.Next();
        rels.push_back({id, base + pool->type, RelativeTarget(mainName, part), ""});
        claimed.insert(part);
        xmlNode* slide = xmlNewChild(list, list->ns, X("sldId"), nullptr);
        xmlNewProp(slide, X("id"), X(std::to_string(++lastId).c_str()));
        xmlNewNsProp(slide, ns, X("id"), X(id.c_str()));
        ++added;
      }
      mainChanged = true;
      fix.slidesListedApart = candidates.size();
      apartDetail = Plural(candidates.size(), "slide whose place was lost listed at the end", "slides whose place was lost listed at the end");
    }
  }

  std::string orphanDetail;
  if (root && (listOrphans || listApart) && format == OfficeFormat::Spreadsheet && !fix.mainRebuilt) {
    xmlNode* sheets = nullptr;
    std::set<std::string> listed, names;
    long lastId = 0;
    ForEachElement(root, [&](xmlNode* node) {
      std::string name = Name(node);
      if (name == "sheets" && !sheets) sheets = node;
      if (name != "sheet") return;
      if (auto id = Attribute(node, "id", kOfficeRelationshipsNamespace)) listed.insert(*id);
      if (auto n = Attribute(node, "name")) names.insert(*n);
      if (auto n = Attribute(node, "sheetId")) lastId = std::max(lastId, std::strtol(n->c_str(), nullptr, 10));
    });
    std::vector<std::string> orphans;
    for (const package::Relationship& r : rels)
      for (const Pool& pool : rules.idLists[0].pools)
        if (r.type == base + pool.type && !listed.count(r.id)) orphans.push_back(r.id);
    for (auto& [pool, part] : Unclaimed(rules.idLists[0], parts, claimed)) {
      std::string id = allocator.Next();
      rels.push_back({id, base + pool->type, RelativeTarget(mainName, part), ""});
      claimed.insert(part);
      orphans.push_back(id);
      ++added;
    }
    if (sheets && !orphans.empty()) {
      xmlNs* ns = xmlSearchNsByHref(doc.get(), sheets, X(kOfficeRelationshipsNamespace));
      if (!ns) ns = xmlNewNs(root, X(kOfficeRelationshipsNamespace), X("r"));
      for (const std::string& id : orphans) {
        std::string name = "Recovered sheet";
        for (const package::Relationship& r : rels)
          if (r.id == id)
            for (const Pool& pool : rules.idLists[0].pools)
              if (r.type == base + pool.type) name = RecoveredSheetName(pool, package::ResolveTarget(mainName, r.target));
        name = UniqueName(name, names);
        fix.recoveredSheets.push_back(name);
        xmlNode* sheet = xmlNewChild(sheets, sheets->ns, X("sheet"), nullptr);
        xmlNewProp(sheet, X("name"), X(name.c_str()));
        xmlNewProp(sheet, X("sheetId"), X(std::to_string(++lastId).c_str()));
        xmlNewNsProp(sheet, ns, X("id"), X(id.c_str()));
      }
      mainChanged = true;
      orphanDetail = Plural(orphans.size(), "sheet missing from the list added back", "sheets missing from the list added back");
    }
  }

  for (const Standing& s : rules.standing) {
    if (!parts.count(s.part) || claimed.count(s.part)) continue;
    const std::string type = std::string_view(s.type).starts_with("http") ? std::string(s.type) : base + s.type;
    rels.push_back({allocator.Next(), type, RelativeTarget(mainName, s.part), ""});
    claimed.insert(s.part);
    ++added;
  }

  if (fix.relsRebuilt || dropped || added) {
    if (!rels.empty() || !fix.relsRebuilt || parts.count(mainName)) fix.relsXml = package::WriteRelationshipsXml(rels);
    fix.relsDetail = fix.relsRebuilt ? "rebuilt with " + Plural(rels.size(), "relationship", "relationships")
                                     : Plural(rels.size() - added, "relationship kept", "relationships kept") + ", " +
                                           std::to_string(dropped) + " to absent parts dropped, " + std::to_string(added) + " added";
  }
  if (mainChanged && !fix.mainRebuilt) {
    fix.mainXml = Dump(doc.get());
    if (!fix.lostReferences.empty())
      fix.mainDetail = Plural(fix.lostReferences.size(), "reference to a lost part removed", "references to lost parts removed");
    if (!orphanDetail.empty()) fix.mainDetail += (fix.mainDetail.empty() ? "" : ", ") + orphanDetail;
    if (!apartDetail.empty()) fix.mainDetail += (fix.mainDetail.empty() ? "" : ", ") + apartDetail;
  }
  if (!fix.recoveredSheets.empty()) {
    std::string names;
    for (const std::string& n : fix.recoveredSheets) names += (names.empty() ? "\"" : ", \"") + n + "\"";
    fix.mainDetail += (fix.mainDetail.empty() ? "" : "; ") + std::string("sheets whose names were lost listed as ") + names;
  }
  if (fix.tiedByOrder)
    fix.mainDetail += (fix.mainDetail.empty() ? "" : "; ") + std::string("their relationships lost, ") +
                      Plural(fix.tiedByOrder, format == OfficeFormat::Spreadsheet ? "sheet" : "slide",
                             format == OfficeFormat::Spreadsheet ? "sheets" : "slides") +
                      " tied to their parts by order: may differ";
  return fix;
}

namespace {

// The skeleton as both ways of reading the main part build it: its root element, then a copy of
// every element that uses a relationship, with those attributes only.
class Skeleton {
 public:
  Skeleton() : m_doc(xmlNewDoc(X("1.0"))) {}
  bool HasRoot() const { return m_root != nullptr; }
  void Root(const xmlChar* local, const xmlChar* href) {
    m_root = xmlNewDocNode(m_doc.get(), nullptr, local, nullptr);
    xmlDocSetRootElement(m_doc.get(), m_root);
    if (href) xmlSetNs(m_root, xmlNewNs(m_root, href, nullptr));
    m_relNs = xmlNewNs(m_root, X(kOfficeRelationshipsNamespace), X("r"));
  }
  // A copy of the element `local` (namespace `href`) is made by its first relationship attribute.
  void Attribute(xmlNode*& copy, const xmlChar* local, const xmlChar* href, const xmlChar* name, const xmlChar* value) {
    if (!copy) {
      copy = xmlNewChild(m_root, nullptr, local, nullptr);
      if (href) {
        xmlNs* ns = xmlSearchNsByHref(m_doc.get(), m_root, href);
        xmlSetNs(copy, ns ? ns : xmlNewNs(copy, href, nullptr));
      }
    }
    xmlNewNsProp(copy, m_relNs, name, value);
  }
  std::string Text() { return Dump(m_doc.get()); }

 private:
  Doc m_doc;
  xmlNode* m_root = nullptr;
  xmlNs* m_relNs = nullptr;
};

// The skeleton by the parser's reader, for a part nothing vouches for.
std::optional<std::string> ParsedSkeleton(const std::string& path) {
  // The reader has no way to stop on a document type before its declarations are read and used:
  // the check that refuses one goes first.
  if (!IsWellFormedXmlFile(path)) return std::nullopt;
  xmlTextReaderPtr reader = xmlReaderForFile(path.c_str(), nullptr, kUntrustedXmlOptions);
  if (!reader) return std::nullopt;
  bool failed = false;
  xmlTextReaderSetStructuredErrorHandler(
      reader, [](void* flag, xmlErrorPtr error) { *static_cast<bool*>(flag) |= error && error->level >= XML_ERR_ERROR; }, &failed);
  Skeleton skeleton;
  int result;
  while (!failed && (result = xmlTextReaderRead(reader)) == 1) {
    if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
    const xmlChar* local = xmlTextReaderConstLocalName(reader);
    const xmlChar* href = xmlTextReaderConstNamespaceUri(reader);
    if (!skeleton.HasRoot()) {
      skeleton.Root(local, href);
      continue;
    }
    // Only elements that use a relationship matter to the main part's fix.
    xmlNode* copy = nullptr;
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
      const xmlChar* attributeNs = xmlTextReaderConstNamespaceUri(reader);
      if (!attributeNs || std::string_view(reinterpret_cast<const char*>(attributeNs)) != kOfficeRelationshipsNamespace) continue;
      skeleton.Attribute(copy, local, href, xmlTextReaderConstLocalName(reader), xmlTextReaderConstValue(reader));
    }
    xmlTextReaderMoveToElement(reader);
  }
  xmlFreeTextReader(reader);
  if (failed || result != 0 || !skeleton.HasRoot()) return std::nullopt;
  return skeleton.Text();
}

// The skeleton of a part its producer wrote and the lexical check passed (no document type, no
// '<' in a value, every reference complete, valid UTF-8): its tags are walked at memory speed,
// with the namespaces in scope, and nothing else is built. Whatever the walk does not check as
// the parser would (a name out of place, an undeclared prefix, a repeated attribute, depth past
// the parser's own limit) makes it give up, none, and the parser decides instead.
class TagWalk {
 public:
  explicit TagWalk(std::string_view data) : m_data(data) {}

  // With `rootOnly`, the walk ends at the root's start tag: for a part where nothing can be in
  // the relationships' namespace, the root is the whole skeleton.
  std::optional<std::string> Run(const std::function<void(size_t)>& passed, bool rootOnly = false) {
    const char* const begin = m_data.data();
    const char* const end = begin + m_data.size();
    const char* at = begin;
    size_t reported = 0;
    while (at < end) {
      // Texts between tags are mostly a few bytes: a loop first, memchr for the long ones.
      const char* open = at;
      for (const char* stop = std::min(end, at + 32); open < stop && *open != '<';) ++open;
      if (open == end || *open != '<') open = static_cast<const char*>(std::memchr(open, '<', static_cast<size_t>(end - open)));
      if (!open) break;
      at = open + 1;
      if (at >= end) return std::nullopt;
      if (*at == '?') at = Instruction(at + 1, open == begin || (open == begin + 3 && m_data.starts_with("\xEF\xBB\xBF")));
      else if (*at == '!') at = Special(at);
      else if (*at == '/') at = EndTag(at + 1, end);
      else at = StartTag(at, end);
      if (!at) return std::nullopt;
      if (rootOnly && m_skeleton.HasRoot()) return m_skeleton.Text();
      if (static_cast<size_t>(at - begin) - reported >= kPassedEvery) passed(reported = static_cast<size_t>(at - begin));
    }
    if (!m_rootClosed || !m_skeleton.HasRoot()) return std::nullopt;
    return m_skeleton.Text();
  }

 private:
  static constexpr size_t kPassedEvery = 8u << 20;
  static constexpr size_t kDepthLimit = 256;
  static constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

  struct Binding {
    std::string_view prefix;  // empty: the default namespace
    std::string uri;
  };
  struct Open {
    std::string_view qname;
    size_t bindings;  // how many bindings were in scope before its start tag
  };
  struct Attr {
    std::string_view qname;
    const char* value;
    size_t valueSize;
    bool declaration;  // xmlns or xmlns:prefix
  };

  static bool Space(char c) { return xml::IsXmlSpace(c); }
  // ASCII name characters and every byte of a multi-byte character; any other byte ends a name.
  static bool NameByte(unsigned char c) {
    static const auto table = [] {
      std::array<bool, 256> t{};
      for (int c = 0; c < 256; ++c)
        t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':' || c >= 0x80;
      return t;
    }();
    return table[c];
  }

  // Past the first `closer` from `from`; none when there is none.
  const char* Past(const char* from, std::string_view closer) const {
    std::string_view rest(from, static_cast<size_t>(m_data.data() + m_data.size() - from));
    const size_t found = rest.find(closer);
    return found == std::string_view::npos ? nullptr : from + found + closer.size();
  }

  // A processing instruction; the declaration first in the part may name no encoding but UTF-8.
  const char* Instruction(const char* at, bool first) {
    const char* close = Past(at, "?>");
    if (!close) return nullptr;
    std::string target;
    for (const char* c = at; c < close - 2 && !Space(*c); ++c) target += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    if (target != "xml") return target.empty() ? nullptr : close;
    if (!first) return nullptr;
    std::string_view declaration(at, static_cast<size_t>(close - at));
    const size_t encoding = declaration.find("encoding");
    if (encoding == std::string_view::npos) return close;
    const size_t quote = declaration.find_first_of("\"'", encoding);
    if (quote == std::string_view::npos) return nullptr;
    std::string name(declaration.substr(quote + 1, 5));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "utf-8" && declaration.size() > quote + 6 && declaration[quote + 6] == declaration[quote] ? close : nullptr;
  }

  const char* Special(const char* at) {
    std::string_view rest(at, static_cast<size_t>(m_data.data() + m_data.size() - at));
    if (rest.starts_with("!--")) {
      // "--" may only end a comment.
      const char* dashes = Past(at + 3, "--");
      return dashes && dashes < m_data.data() + m_data.size() && *dashes == '>' ? dashes + 1 : nullptr;
    }
    if (rest.starts_with("![CDATA[") && !m_open.empty()) return Past(at + 8, "]]>");
    return nullptr;
  }

  // A qualified name from `at`: a local part, at most one prefix, each starting as names may.
  static bool SplitName(std::string_view qname, std::string_view& prefix, std::string_view& local) {
    if (qname.size() > 1000) return false;
    size_t colon = std::string_view::npos;
    for (size_t i = 0; i < qname.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(qname[i]);
      // Other than ASCII, the parser tells which characters names may hold.
      if (c >= 0x80) return false;
      if (c == ':') {
        if (colon != std::string_view::npos) return false;
        colon = i;
      }
    }
    prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    auto starts = [](std::string_view name) {
      const unsigned char c = static_cast<unsigned char>(name.front());
      return !(c >= '0' && c <= '9') && c != '-' && c != '.';
    };
    return !local.empty() && starts(local) && (colon == std::string_view::npos || (!prefix.empty() && starts(prefix)));
  }

  const char* Name(const char* at, const char* end, std::string_view& name) const {
    const char* start = at;
    while (at < end && NameByte(static_cast<unsigned char>(*at))) ++at;
    name = std::string_view(start, static_cast<size_t>(at - start));
    return name.empty() ? nullptr : at;
  }

  // The namespace bound to `prefix` where the walk is; none when nothing binds it.
  // (Most elements of a part share one prefix: the last answer is kept until the bindings change.)
  const std::string* Resolve(std::string_view prefix) {
    if (m_resolved.valid && m_resolved.prefix == prefix) return m_resolved.uri;
    const std::string* uri = nullptr;
    for (size_t i = m_bindings.size(); i-- > 0;)
      if (m_bindings[i].prefix == prefix) {
        uri = m_bindings[i].uri.empty() ? nullptr : &m_bindings[i].uri;
        break;
      }
    m_resolved = {true, prefix, uri};
    return uri;
  }

  // An attribute's value as the parser gives it: references replaced, white space made spaces.
  static std::optional<std::string> Value(const char* at, size_t size) {
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
      const char c = at[i];
      if (c == '\r') {
        out += ' ';
        if (i + 1 < size && at[i + 1] == '\n') ++i;
      } else if (c == '\t' || c == '\n') {
        out += ' ';
      } else if (c != '&') {
        out += c;
      } else {
        const char* semi = static_cast<const char*>(std::memchr(at + i, ';', size - i));
        if (!semi) return std::nullopt;
        std::string_view ref(at + i + 1, static_cast<size_t>(semi - (at + i + 1)));
        i = static_cast<size_t>(semi - at);
        if (ref == "amp") out += '&';
        else if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "quot") out += '"';
        else if (ref == "apos") out += '\'';
        else if (ref.size() > 1 && ref.front() == '#') {
          const bool hex = ref[1] == 'x';
          std::string digits(ref.substr(hex ? 2 : 1));
          if (digits.empty() || digits.size() > 8) return std::nullopt;
          char* stop = nullptr;
          const unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
          // Characters the lexical check would not pass go to the parser.
          if (*stop || code < 0x20 || !xml::IsXmlChar(static_cast<uint32_t>(code))) return std::nullopt;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
        } else {
          return std::nullopt;
        }
      }
    }
    return out;
  }

  const char* StartTag(const char* at, const char* end) {
    if (m_rootClosed || m_open.size() >= kDepthLimit) return nullptr;
    std::string_view qname;
    if (!(at = Name(at, end, qname))) return nullptr;
    m_attrs.clear();
    bool empty = false;
    for (;;) {
      const char* before = at;
      while (at < end && Space(*at)) ++at;
      if (at >= end) return nullptr;
      if (*at == '>') {
        ++at;
        break;
      }
      if (*at == '/') {
        if (at + 1 >= end || at[1] != '>') return nullptr;
        at += 2;
        empty = true;
        break;
      }
      if (at == before) return nullptr;  // attributes stand apart
      std::string_view name;
      if (!(at = Name(at, end, name))) return nullptr;
      while (at < end && Space(*at)) ++at;
      if (at >= end || *at != '=') return nullptr;
      ++at;
      while (at < end && Space(*at)) ++at;
      if (at >= end || (*at != '"' && *at != '\'')) return nullptr;
      const char* close = static_cast<const char*>(std::memchr(at + 1, *at, static_cast<size_t>(end - at - 1)));
      if (!close) return nullptr;
      for (const Attr& a : m_attrs)
        if (a.qname == name) return nullptr;
      const bool declaration = name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':');
      m_attrs.push_back({name, at + 1, static_cast<size_t>(close - at - 1), declaration});
      at = close + 1;
    }
    const size_t bindingsBefore = m_bindings.size();
    for (const Attr& a : m_attrs) {
      if (!a.declaration) continue;
      std::optional<std::string> uri = Value(a.value, a.valueSize);
      std::string_view prefix = a.qname.size() > 5 ? a.qname.substr(6) : std::string_view();
      // Undeclaring, or binding the reserved prefixes and names, is for the parser to judge.
      if (!uri || (!prefix.empty() && uri->empty()) || prefix == "xml" || prefix == "xmlns" || *uri == kXmlNs ||
          *uri == "http://www.w3.org/2000/xmlns/" || (a.qname.size() > 5 && prefix.empty()))
        return nullptr;
      std::string_view p, l;
      if (!prefix.empty() && (!SplitName(prefix, p, l) || !p.empty())) return nullptr;
      m_bindings.push_back({prefix, std::move(*uri)});
      m_resolved = {};
    }
    std::string_view prefix, local;
    if (!SplitName(qname, prefix, local) || prefix == "xmlns") return nullptr;
    const std::string* href = Resolve(prefix);
    if (!prefix.empty() && !href) return nullptr;
    const xmlChar* hrefText = href ? X(href->c_str()) : nullptr;
    if (!m_skeleton.HasRoot()) m_skeleton.Root(X(std::string(local).c_str()), hrefText);
    const bool isRoot = m_open.empty();
    xmlNode* copy = nullptr;
    std::string localText;
    // Attributes in one namespace may not share a local name, whatever their prefixes.
    m_named.clear();
    for (const Attr& a : m_attrs) {
      if (a.declaration) continue;
      std::string_view aPrefix, aLocal;
      if (!SplitName(a.qname, aPrefix, aLocal)) return nullptr;
      if (aPrefix.empty() || aPrefix == "xml") continue;
      const std::string* uri = Resolve(aPrefix);
      if (!uri) return nullptr;
      for (const auto& [u, l] : m_named)
        if (*u == *uri && l == aLocal) return nullptr;
      m_named.emplace_back(uri, aLocal);
      if (isRoot || *uri != kOfficeRelationshipsNamespace) continue;
      std::optional<std::string> value = Value(a.value, a.valueSize);
      if (!value) return nullptr;
      if (localText.empty()) localText = local;
      m_skeleton.Attribute(copy, X(localText.c_str()), hrefText, X(std::string(aLocal).c_str()), X(value->c_str()));
    }
    if (empty) {
      if (m_bindings.size() != bindingsBefore) m_resolved = {};
      m_bindings.resize(bindingsBefore);
      if (isRoot) m_rootClosed = true;
    } else {
      m_open.push_back({qname, bindingsBefore});
    }
    return at;
  }

  const char* EndTag(const char* at, const char* end) {
    std::string_view qname;
    if (!(at = Name(at, end, qname))) return nullptr;
    while (at < end && Space(*at)) ++at;
    if (at >= end || *at != '>' || m_open.empty() || m_open.back().qname != qname) return nullptr;
    if (m_bindings.size() != m_open.back().bindings) {
      m_bindings.resize(m_open.back().bindings);
      m_resolved = {};
    }
    m_open.pop_back();
    if (m_open.empty()) m_rootClosed = true;
    return at + 1;
  }

  std::string_view m_data;
  std::vector<Open> m_open;
  std::vector<Binding> m_bindings;
  std::vector<Attr> m_attrs;
  std::vector<std::pair<const std::string*, std::string_view>> m_named;
  struct {
    bool valid = false;
    std::string_view prefix;
    const std::string* uri = nullptr;
  } m_resolved;
  bool m_rootClosed = false;
  Skeleton m_skeleton;
};

// Whether a declaration in the part may bind the relationships' namespace: one that names it,
// or one whose value holds a reference (names cannot hold one, so every declaration starts with
// "xmlns" as written). Anything else spelled like a declaration, in a text say, only counts
// against the answer. Read in pieces (a mapping's page faults cost more than the copy); none when
// the part cannot be read.
std::optional<bool> MayBindRelationships(const std::string& path) {
  // (Small: fresh memory costs a page fault a page, more than the reads save.)
  constexpr size_t kPiece = 256u << 10;
  // A declaration that starts in the last bytes of a piece is looked at again with the next one.
  constexpr size_t kOverlap = 4096;
  uint64_t size = 0;
  const port::FileHandle file = port::OpenFileForReading(port::WidePath(path), &size);
  if (file == port::kNoFile) return std::nullopt;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  std::optional<bool> answer = false;
  for (uint64_t piece = 0; piece < size && answer == false;) {
    const size_t got = port::ReadFileAt(file, piece, buffer.get(), static_cast<size_t>(std::min<uint64_t>(kPiece, size - piece)));
    if (got == 0) {
      answer.reset();
      break;
    }
    const bool last = piece + got >= size;
    const std::string_view data(buffer.get(), got);
    const size_t searched = last || got <= kOverlap ? got : got - kOverlap;
    for (size_t at = data.find("xmlns"); at < searched; at = data.find("xmlns", at + 5)) {
      size_t i = at + 5;
      if (i < data.size() && data[i] == ':')
        while (++i < data.size() && !space(data[i]) && data[i] != '=' && data[i] != '>') {
        }
      while (i < data.size() && space(data[i])) ++i;
      if (i < data.size() && data[i] != '=') continue;
      if (i < data.size()) ++i;
      while (i < data.size() && space(data[i])) ++i;
      if (i < data.size() && data[i] != '"' && data[i] != '\'') continue;
      // A declaration the piece does not hold to its end is not told apart.
      const size_t close = i < data.size() ? data.find(data[i], i + 1) : std::string_view::npos;
      if (close == std::string_view::npos) {
        answer = true;
        break;
      }
      const std::string_view value = data.substr(i + 1, close - i - 1);
      if (value == kOfficeRelationshipsNamespace || value.find('&') != std::string_view::npos) {
        answer = true;
        break;
      }
    }
    piece += searched;
  }
  port::CloseFile(file);
  return answer;
}

// The first bytes of a part, where its root's start tag is.
std::optional<std::string> PartHead(const std::string& path, size_t limit) {
  uint64_t size = 0;
  const port::FileHandle file = port::OpenFileForReading(port::WidePath(path), &size);
  if (file == port::kNoFile) return std::nullopt;
  std::string head(static_cast<size_t>(std::min<uint64_t>(size, limit)), '\0');
  head.resize(port::ReadFileAt(file, 0, head.data(), head.size()));
  port::CloseFile(file);
  return head;
}

}  // namespace

std::optional<std::string> MainPartSkeleton(const std::string& path, bool vouched) {
  if (vouched) {
    const std::optional<bool> mayBind = MayBindRelationships(path);
    if (mayBind == false) {
      // A part that never binds the relationships' namespace uses no relationship: its root stands for it.
      if (std::optional<std::string> head = PartHead(path, 64u << 10))
        if (std::optional<std::string> root = TagWalk(*head).Run([](size_t) {}, true)) return root;
    }
    if (mayBind) {
      port::MappedFile part(port::WidePath(path));
      if (part.Ok())
        if (std::optional<std::string> walked = TagWalk(part.Data()).Run([&part](size_t offset) { part.Release(offset); })) return walked;
    }
  }
  return ParsedSkeleton(path);
}

}  // namespace salvage
