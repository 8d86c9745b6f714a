// Relationships parts: reading and writing them, resolving their targets, and dropping the
// relationships whose target part is gone.
#include "repair/package/relationships.h"

#include <string>
#include <vector>

#include <tinyxml2.h>

#include "repair/package/part_names.h"
#include "xml/xml_tree.h"

namespace package {

using namespace xml;

// Unparsable text or a root of another name gives nullopt, while a proper root without children
// gives an empty list, so the two stay distinct. Children of other names are passed over.
std::optional<std::vector<Relationship>> ParseRelationships(std::string_view xml) {
  Doc doc = Parse(xml);
  if (!doc) return std::nullopt;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || Name(root) != "Relationships") return std::nullopt;
  std::vector<Relationship> out;
  for (xmlNode* node = xmlFirstElementChild(root); node; node = xmlNextElementSibling(node)) {
    if (Name(node) != "Relationship") continue;
    Relationship r;
    // A missing attribute reads as "", the same as an empty one, and the relationship is kept
    // either way.
    r.id = Attribute(node, "Id").value_or("");
    r.type = Attribute(node, "Type").value_or("");
    r.target = Attribute(node, "Target").value_or("");
    r.targetMode = Attribute(node, "TargetMode").value_or("");
    out.push_back(std::move(r));
  }
  return out;
}

std::string WriteRelationshipsXml(const std::vector<Relationship>& relationships, package::XmlLayout layout) {
  tinyxml2::XMLDocument document;
  // The package's own relationships part spells the encoding in lower case; every other one as
  // its producer usually does.
  document.Parse(layout == package::XmlLayout::Printed ? R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?>)"
                                                       : R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
  // Elements are made only after the declaration is parsed, because Parse clears the document and
  // would destroy any made before it.
  tinyxml2::XMLElement* root = document.NewElement("Relationships");
  document.InsertEndChild(root);
  root->SetAttribute("xmlns", kPackageRelationshipsNamespace);
  for (const Relationship& r : relationships) {
    tinyxml2::XMLElement* element = document.NewElement("Relationship");
    element->SetAttribute("Id", r.id.c_str());
    element->SetAttribute("Type", r.type.c_str());
    element->SetAttribute("Target", r.target.c_str());
    // An empty mode is left out, so a relationship read without TargetMode is written back without
    // it.
    if (!r.targetMode.empty()) element->SetAttribute("TargetMode", r.targetMode.c_str());
    root->InsertEndChild(element);
  }
  return package::PrintXml(document, layout);
}

std::string ResolveTarget(std::string_view sourcePart, std::string_view target) {
  std::string decoded = PercentDecode(target);
  size_t cut = decoded.find_first_of("#?");
  if (cut != std::string::npos) decoded.resize(cut);
  std::string path = !decoded.empty() && decoded[0] == '/' ? decoded.substr(1) : PartFolder(sourcePart) + decoded;
  std::vector<std::string> segments;
  size_t start = 0;
  // The bound is inclusive, so a path ending in "/" gets one last empty segment, which is skipped
  // below; start then passes the size and ends the loop.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string segment = path.substr(start, slash - start);
    // From "xl/worksheets/sheet1.xml", the target "../media/a.png" gives xl, worksheets, "..",
    // media, a.png; the ".." takes worksheets off again, leaving "xl/media/a.png". With no folder
    // left to take off, the target lies outside the package.
    if (segment == "..") {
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

// An empty part name stands for the package itself and gives "_rels/.rels".
std::string RelationshipsPartOf(std::string_view part) {
  size_t slash = part.rfind('/');
  std::string folder = slash == std::string_view::npos ? "" : std::string(part.substr(0, slash + 1));
  std::string name(slash == std::string_view::npos ? part : part.substr(slash + 1));
  return folder + "_rels/" + name + ".rels";
}

std::optional<std::string> SourceOfRelationships(std::string_view relsPart) {
  size_t marker = relsPart.rfind("_rels/");
  // "_rels" must be a whole folder name, so "my_rels/a.rels" is refused, and the file must lie
  // directly in it.
  if (marker == std::string_view::npos || !relsPart.ends_with(".rels") || (marker > 0 && relsPart[marker - 1] != '/') ||
      relsPart.find('/', marker + 6) != std::string_view::npos)
    return std::nullopt;
  // 6 is the length of "_rels/" and 5 that of ".rels": for "xl/_rels/workbook.xml.rels", 26 - 3 -
  // 6 - 5 leaves the 12 characters of "workbook.xml". The checks above keep this from going below
  // zero.
  std::string name(relsPart.substr(marker + 6, relsPart.size() - marker - 6 - 5));
  return std::string(relsPart.substr(0, marker)) + name;
}

std::optional<std::string> DropDanglingRelationships(std::string_view relsXml, std::string_view sourcePart,
                                                     const std::set<std::string>& parts, std::set<std::string>* droppedIds) {
  auto rels = ParseRelationships(relsXml);
  if (!rels) return std::nullopt;
  std::vector<Relationship> kept;
  for (Relationship& r : *rels) {
    // Both comparisons are exact, letter case included. A target that climbs out resolves to "",
    // which is dropped like a missing part unless the set holds an empty name.
    if (r.targetMode != "External" && !parts.count(ResolveTarget(sourcePart, r.target))) {
      if (droppedIds) droppedIds->insert(r.id);
      continue;
    }
    kept.push_back(std::move(r));
  }
  // Moving relationships out leaves the length of `rels` unchanged, so equal sizes mean that none
  // was dropped.
  if (kept.size() == rels->size()) return std::nullopt;
  return WriteRelationshipsXml(kept);
}

}  // namespace package
