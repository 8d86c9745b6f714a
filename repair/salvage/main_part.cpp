// The main part and its relationships made to agree with the parts present: lost references
// removed, unclaimed parts listed again, a workbook rebuilt when it lists no sheet.
#include "repair/salvage/salvage_structure.h"
#include "repair/salvage/salvage_xml.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "xml/xml_tree.h"

namespace salvage {

using namespace xmltree;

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

class IdAllocator {
 public:
  void Use(const std::string& id) { m_used.insert(id); }
  std::string Next() {
    std::string id;
    do id = "rId" + std::to_string(++m_next);
    while (m_used.count(id));
    m_used.insert(id);
    return id;
  }

 private:
  std::set<std::string> m_used;
  uint64_t m_next = 0;
};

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

  std::optional<std::vector<Relationship>> old = relsXml ? ParseRelationships(*relsXml) : std::nullopt;
  fix.relsRebuilt = !old;
  std::vector<Relationship> rels;
  std::set<std::string> ids, claimed;
  uint64_t dropped = 0, added = 0;
  IdAllocator allocator;
  for (const Relationship& r : old ? *old : std::vector<Relationship>{}) {
    std::string part = r.targetMode == "External" ? "" : ResolveTarget(mainName, r.target);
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
      for (const Relationship& r : rels)
        for (const Pool& pool : rules.idLists[0].pools)
          if (r.type == base + pool.type) {
            std::string part = ResolveTarget(mainName, r.target);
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
    if (sheets && !orphans.empty()) {
      xmlNs* ns = xmlSearchNsByHref(doc.get(), sheets, X(kOfficeRelationshipsNamespace));
      if (!ns) ns = xmlNewNs(root, X(kOfficeRelationshipsNamespace), X("r"));
      for (const std::string& id : orphans) {
        std::string name = "Recovered sheet";
        for (const Relationship& r : rels)
          if (r.id == id)
            for (const Pool& pool : rules.idLists[0].pools)
              if (r.type == base + pool.type) name = RecoveredSheetName(pool, ResolveTarget(mainName, r.target));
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
    if (!rels.empty() || !fix.relsRebuilt || parts.count(mainName)) fix.relsXml = WriteRelationshipsXml(rels);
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

std::optional<std::string> MainPartSkeleton(const std::string& path) {
  // The reader has no way to stop on a document type before its declarations are read and used:
  // the check that refuses one goes first.
  if (!IsWellFormedXmlFile(path)) return std::nullopt;
  xmlTextReaderPtr reader = xmlReaderForFile(path.c_str(), nullptr, kUntrustedXmlOptions);
  if (!reader) return std::nullopt;
  bool failed = false;
  xmlTextReaderSetStructuredErrorHandler(
      reader, [](void* flag, xmlErrorPtr error) { *static_cast<bool*>(flag) |= error && error->level >= XML_ERR_ERROR; }, &failed);
  Doc skeleton(xmlNewDoc(X("1.0")));
  xmlNode* root = nullptr;
  xmlNs* relNs = nullptr;
  int result;
  while (!failed && (result = xmlTextReaderRead(reader)) == 1) {
    if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT) continue;
    const xmlChar* local = xmlTextReaderConstLocalName(reader);
    const xmlChar* href = xmlTextReaderConstNamespaceUri(reader);
    if (!root) {
      root = xmlNewDocNode(skeleton.get(), nullptr, local, nullptr);
      xmlDocSetRootElement(skeleton.get(), root);
      if (href) xmlSetNs(root, xmlNewNs(root, href, nullptr));
      relNs = xmlNewNs(root, X(kOfficeRelationshipsNamespace), X("r"));
      continue;
    }
    // Only elements that use a relationship matter to the main part's fix.
    xmlNode* copy = nullptr;
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
      const xmlChar* attributeNs = xmlTextReaderConstNamespaceUri(reader);
      if (!attributeNs || std::string_view(reinterpret_cast<const char*>(attributeNs)) != kOfficeRelationshipsNamespace) continue;
      if (!copy) {
        copy = xmlNewChild(root, nullptr, local, nullptr);
        if (href) {
          xmlNs* ns = xmlSearchNsByHref(skeleton.get(), root, href);
          xmlSetNs(copy, ns ? ns : xmlNewNs(copy, href, nullptr));
        }
      }
      xmlNewNsProp(copy, relNs, xmlTextReaderConstLocalName(reader), xmlTextReaderConstValue(reader));
    }
    xmlTextReaderMoveToElement(reader);
  }
  xmlFreeTextReader(reader);
  if (failed || result != 0 || !root) return std::nullopt;
  return Dump(skeleton.get());
}

}  // namespace salvage
