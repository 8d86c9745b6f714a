// Worksheet cells and elements that point at what did not survive: shared strings, cell
// formats, and parts whose relationships were dropped.
#include "repair/salvage/salvage_structure.h"

#include <algorithm>
#include <set>
#include <vector>

#include "repair/package/part_names.h"
#include "repair/salvage/cell_references.h"
#include "xml/xml_tree.h"

namespace salvage {

using namespace xml;

// Drops from a worksheet what points past the surviving shared strings and cell formats, removes
// elements whose relationship ids are gone, and counts the formats a style part still offers.
// FixWorksheetReferences hands the whole text to a CellReferenceFilter in one final piece; the
// counts are assigned first because that assignment replaces the entire result, and the text is
// moved in afterwards, only if something changed. The other two work on a parsed tree and give
// none, or zero, when it cannot be parsed.
CellFix FixWorksheetReferences(std::string_view xml, uint64_t sharedStrings, uint64_t cellFormats) {
  CellFix fix;
  if (!IsWellFormedXml(xml)) return fix;
  CellReferenceFilter filter(sharedStrings, cellFormats, true);
  filter.Feed(xml, true);
  fix = filter.Counts();
  if (filter.Changed()) fix.xml = std::move(filter.Output());
  return fix;
}

std::optional<std::string> RemoveWorksheetReferences(std::string_view xml, const std::set<std::string>& ids) {
  Doc doc = Parse(xml);
  if (!doc || ids.empty()) return std::nullopt;
  static const std::set<std::string> lists = {"tableParts", "hyperlinks", "controls", "oleObjects"};
  bool changed = false;
  std::vector<xmlNode*> doomed;
  ForEachElement(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
    // Only an id in the office relationships namespace counts; a plain id attribute is another
    // thing.
    auto id = Attribute(node, "id", kOfficeRelationshipsNamespace);
    if (id && ids.count(*id)) doomed.push_back(node);
  });
  for (xmlNode* node : Outermost(doomed)) {
    // Read before the removal, because the climb through emptied wrappers starts from here.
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
  // None also tells the caller that the sheet can stay as it is.
  if (!changed) return std::nullopt;
  // The count attributes are set from the children left, but a list written without one does not
  // gain it.
  ForEachElement(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
    if (!lists.count(Name(node)) || !Attribute(node, "count")) return;
    uint64_t n = 0;
    for (xmlNode* child = xmlFirstElementChild(node); child; child = xmlNextElementSibling(child)) ++n;
    xmlSetProp(node, X("count"), X(std::to_string(n).c_str()));
  });
  return Dump(doc.get());
}

// Cells index the cellXfs list only, so xf elements in other lists are not counted. With a count
// of 5 the valid indexes are 0 to 4.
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
