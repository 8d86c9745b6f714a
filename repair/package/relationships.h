// Relationships parts: reading and writing them, resolving their targets, and dropping the
// relationships whose target part is gone.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "repair/package/printed_xml.h"

namespace package {

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
  std::string targetMode;  // "External" or empty
};

// The relationships of a well-formed relationships part, in order; none when it is not one.
std::optional<std::vector<Relationship>> ParseRelationships(std::string_view xml);
// A relationships part holding `relationships` in order, written by tinyxml2: compact for the
// parts salvage rebuilds, printed (indented, CR LF) for the package's own relationships part.
std::string WriteRelationshipsXml(const std::vector<Relationship>& relationships, package::XmlLayout layout = package::XmlLayout::Compact);

// The package path a relationship of `sourcePart` points at ("xl/workbook.xml" with target
// "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml"; an absolute target "/xl/x.xml" gives
// "xl/x.xml"). Empty when the target climbs out of the package.
std::string ResolveTarget(std::string_view sourcePart, std::string_view target);

// The relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string RelationshipsPartOf(std::string_view part);

// The part a relationships part belongs to ("xl/_rels/workbook.xml.rels" -> "xl/workbook.xml",
// "_rels/.rels" -> ""); none for a name that is no relationships part.
std::optional<std::string> SourceOfRelationships(std::string_view relsPart);

// The relationships part without its relationships to parts absent from `parts` (external
// targets always stay); none when nothing is dropped or the text is not readable. The ids
// dropped go to `droppedIds`.
std::optional<std::string> DropDanglingRelationships(std::string_view relsXml, std::string_view sourcePart,
                                                     const std::set<std::string>& parts, std::set<std::string>* droppedIds);

// Ids for the new relationships of one relationships part: "rId1", "rId2", ... in order,
// passing over those already in use.
class RelationshipIds {
 public:
  void Use(const std::string& id) { m_used.insert(id); }
  std::string Next() {
    std::string id;
    do id = "rId" + std::to_string(++m_last);
    while (m_used.count(id));
    m_used.insert(id);
    return id;
  }

 private:
  std::set<std::string> m_used;
  uint64_t m_last = 0;
};

}  // namespace package
