// The content-types part made to agree with the parts present: overrides for absent parts
// dropped, overrides for rebuilt parts added, elements without a type given one.
#include "salvage_structure.h"

#include <algorithm>
#include <set>

#include "xml_tree.h"

namespace salvage {

using namespace xmltree;

std::optional<std::string> CompleteContentTypes(std::string_view xml, uint64_t* completed) {
  static const std::pair<const char*, const char*> byExtension[] = {
      {"vml", "application/vnd.openxmlformats-officedocument.vmlDrawing"},
      {"bin", "application/vnd.openxmlformats-officedocument.oleObject"},
      {"png", "image/png"}, {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"gif", "image/gif"},
      {"emf", "image/x-emf"}, {"wmf", "image/x-wmf"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
      {"svg", "image/svg+xml"}, {"bmp", "image/bmp"}, {"xml", "application/xml"},
      {"rels", "application/vnd.openxmlformats-package.relationships+xml"}};
  // Part names that the format catalogues may miss, by the text their names hold.
  static const std::pair<const char*, const char*> byName[] = {
      {"/xl/comments", "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"},
      {"/xl/threadedComments/", "application/vnd.ms-excel.threadedcomments+xml"},
      {"/xl/persons/", "application/vnd.ms-excel.person+xml"},
      {"/xl/tables/", "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml"},
      {"/charts/chart", "application/vnd.openxmlformats-officedocument.drawingml.chart+xml"},
      {"/charts/style", "application/vnd.ms-office.chartstyle+xml"},
      {"/charts/colors", "application/vnd.ms-office.chartcolorstyle+xml"},
      {"/drawings/drawing", "application/vnd.openxmlformats-officedocument.drawing+xml"},
      {"/customXml/itemProps", "application/vnd.openxmlformats-officedocument.customXmlProperties+xml"},
      {"/docProps/custom.xml", "application/vnd.openxmlformats-officedocument.custom-properties+xml"},
      {"/docProps/thumbnail.jpeg", "image/jpeg"},
      {"/docProps/thumbnail.png", "image/png"}};
  Doc doc = Parse(xml);
  if (!doc) return std::nullopt;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  uint64_t count = 0;
  for (xmlNode* node = root ? xmlFirstElementChild(root) : nullptr; node; node = xmlNextElementSibling(node)) {
    std::string name = Name(node);
    if ((name != "Default" && name != "Override") || Attribute(node, "ContentType")) continue;
    std::string key = Attribute(node, name == "Default" ? "Extension" : "PartName").value_or("");
    std::string extension = name == "Default" ? key : key.substr(key.rfind('.') == std::string::npos ? key.size() : key.rfind('.') + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string type;
    if (name == "Override")
      for (const auto& [text, t] : byName)
        if (key.find(text) != std::string::npos) {
          type = t;
          break;
        }
    if (type.empty())
      for (const auto& [ext, t] : byExtension)
        if (extension == ext) type = t;
    if (type.empty()) type = "application/octet-stream";
    xmlSetProp(node, X("ContentType"), X(type.c_str()));
    ++count;
  }
  if (completed) *completed = count;
  if (!count) return std::nullopt;
  return Dump(doc.get());
}

std::optional<std::string> FixContentTypes(std::string_view xml, const std::set<std::string>& parts,
                                           const std::vector<std::pair<std::string, std::string>>& added,
                                           uint64_t* overridesDropped) {
  Doc doc = Parse(xml);
  if (!doc) return std::nullopt;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return std::nullopt;
  bool changed = false;
  std::set<std::string> overridden;
  uint64_t dropped = 0;
  for (xmlNode* node = xmlFirstElementChild(root); node;) {
    xmlNode* next = xmlNextElementSibling(node);
    if (Name(node) == "Override") {
      std::string part = PercentDecode(Attribute(node, "PartName").value_or(""));
      if (!part.empty() && part[0] == '/') part.erase(0, 1);
      if (!parts.count(part)) {
        Remove(node);
        ++dropped;
        changed = true;
      } else {
        overridden.insert(part);
      }
    }
    node = next;
  }
  for (const auto& [part, type] : added) {
    if (overridden.count(part) || !parts.count(part)) continue;
    xmlNode* node = xmlNewChild(root, root->ns, X("Override"), nullptr);
    xmlNewProp(node, X("PartName"), X(("/" + part).c_str()));
    xmlNewProp(node, X("ContentType"), X(type.c_str()));
    changed = true;
  }
  if (overridesDropped) *overridesDropped = dropped;
  if (!changed) return std::nullopt;
  return Dump(doc.get());
}

}  // namespace salvage
