// Byte-preserving edits of the content-types part. The text is first judged well-formed by the
// XML parser; only then are its elements located lexically, so each edit splices the original.
#include "repair/package/content_types_edit.h"

#include <libxml/tree.h>

#include <map>
#include <memory>

#include "xml/markup.h"
#include "xml/names.h"
#include "xml/well_formed.h"
#include "xml/xml_tree.h"

namespace package {
namespace {

// A child element of the root, with the byte ranges an edit needs.
struct Element {
  std::string localName;
  size_t lineStart = 0;  // first byte of the white space before the element
  size_t start = 0;      // '<'
  size_t tagClose = 0;   // the '/' of "/>" or the '>' of its start tag
  size_t end = 0;        // one past the element's last byte
  std::map<std::string, std::string> attributes;  // local names, values with references resolved
};

struct Layout {
  std::string rootPrefix;  // "ct:" when the root is written with one
  size_t rootEnd = 0;      // '<' of the root's end tag
  std::vector<Element> children;
};

using xml::IsXmlSpace;

using xml::LocalName;

std::string Unescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out += value[i];
      continue;
    }
    const size_t semi = value.find(';', i);
    if (semi == std::string_view::npos) break;
    const std::string_view ref = value.substr(i + 1, semi - i - 1);
    if (ref == "amp") out += '&';
    else if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else if (ref.size() > 1 && ref[0] == '#') {
      const unsigned long cp = ref[1] == 'x' ? std::stoul(std::string(ref.substr(2)), nullptr, 16) : std::stoul(std::string(ref.substr(1)));
      if (cp < 0x80) out += static_cast<char>(cp);  // names and types are ASCII; others never match
    }
    i = semi;
  }
  return out;
}

// Locates the root's children in a well-formed text. None for constructs a content-types part
// never holds (a document type, CDATA), which are then left alone.
std::optional<Layout> Locate(std::string_view xml) {
  Layout layout;
  int depth = 0;
  for (size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i)) {
    if (xml.compare(i, 4, "<!--") == 0) {
      i = xml.find("-->", i);
      if (i == std::string_view::npos) return std::nullopt;
      continue;
    }
    if (xml.compare(i, 2, "<?") == 0) {
      i = xml.find("?>", i);
      if (i == std::string_view::npos) return std::nullopt;
      continue;
    }
    if (xml.compare(i, 2, "<!") == 0) return std::nullopt;
    if (xml.compare(i, 2, "</") == 0) {
      --depth;
      if (depth == 1 && !layout.children.empty()) layout.children.back().end = xml.find('>', i) + 1;
      if (depth == 0) layout.rootEnd = i;
      i = xml.find('>', i);
      if (i == std::string_view::npos) return std::nullopt;
      continue;
    }
    Element element;
    element.start = i;
    const std::string_view qname = xml::TagName(xml.substr(i));
    element.localName = LocalName(qname);
    xml::AttributeReader reader(xml.substr(i));
    while (std::optional<xml::TagAttribute> a = reader.Next()) element.attributes[std::string(LocalName(a->name))] = Unescape(a->value);
    const size_t at = i + reader.Position();
    if (at >= xml.size() || (xml[at] != '>' && xml[at] != '/')) return std::nullopt;
    element.tagClose = at;
    const bool selfClosing = xml[at] == '/';
    const size_t tagEnd = xml.find('>', at) + 1;
    if (depth == 0) {
      const size_t colon = qname.find(':');
      if (colon != std::string_view::npos) layout.rootPrefix = std::string(qname.substr(0, colon + 1));
    } else if (depth == 1) {
      element.lineStart = element.start;
      while (element.lineStart > 0 && IsXmlSpace(xml[element.lineStart - 1])) --element.lineStart;
      element.end = tagEnd;
      layout.children.push_back(std::move(element));
    }
    if (!selfClosing) ++depth;
    i = tagEnd;
  }
  return layout;
}

// A new Override element, serialised by the XML library.
std::string OverrideText(const std::string& prefix, const std::string& part, const std::string& type) {
  std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")), xmlFreeDoc);
  xmlNode* node = xmlNewDocNode(doc.get(), nullptr, reinterpret_cast<const xmlChar*>((prefix + "Override").c_str()), nullptr);
  xmlDocSetRootElement(doc.get(), node);
  xmlNewProp(node, reinterpret_cast<const xmlChar*>("PartName"), reinterpret_cast<const xmlChar*>(("/" + part).c_str()));
  xmlNewProp(node, reinterpret_cast<const xmlChar*>("ContentType"), reinterpret_cast<const xmlChar*>(type.c_str()));
  std::unique_ptr<xmlBuffer, void (*)(xmlBuffer*)> buffer(xmlBufferCreate(), xmlBufferFree);
  xmlNodeDump(buffer.get(), doc.get(), node, 0, 0);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())), static_cast<size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace

std::optional<std::string> CompleteContentTypes(std::string_view xml, const ContentTypeLookup& typeFor, uint64_t* completed) {
  if (completed) *completed = 0;
  if (!xml::IsWellFormedXml(xml)) return std::nullopt;
  const std::optional<Layout> layout = Locate(xml);
  if (!layout) return std::nullopt;
  std::string out(xml);
  uint64_t count = 0;
  // From the end, so earlier positions stay valid.
  for (auto it = layout->children.rbegin(); it != layout->children.rend(); ++it) {
    const bool isDefault = it->localName == "Default";
    if ((!isDefault && it->localName != "Override") || it->attributes.count("ContentType")) continue;
    const auto found = it->attributes.find(isDefault ? "Extension" : "PartName");
    const std::string key = found == it->attributes.end() ? std::string() : found->second;
    out.insert(it->tagClose, " ContentType=\"" + xml::Escape(typeFor(isDefault, key)) + "\"");
    ++count;
  }
  if (completed) *completed = count;
  if (!count) return std::nullopt;
  return out;
}

std::optional<std::string> FixContentTypes(std::string_view xml, const std::set<std::string>& parts,
                                           const std::vector<std::pair<std::string, std::string>>& added,
                                           uint64_t* overridesDropped) {
  if (overridesDropped) *overridesDropped = 0;
  if (!xml::IsWellFormedXml(xml)) return std::nullopt;
  const std::optional<Layout> layout = Locate(xml);
  if (!layout || layout->rootEnd == 0) return std::nullopt;
  std::set<std::string> overridden;
  std::vector<const Element*> drop;
  for (const Element& e : layout->children) {
    if (e.localName != "Override") continue;
    std::string part = xml::PercentDecode(e.attributes.count("PartName") ? e.attributes.at("PartName") : "");
    if (!part.empty() && part[0] == '/') part.erase(0, 1);
    if (!parts.count(part)) drop.push_back(&e);
    else overridden.insert(part);
  }
  std::string insertion;
  const std::string separator = layout->children.empty()
                                    ? std::string()
                                    : std::string(xml.substr(layout->children.back().lineStart,
                                                             layout->children.back().start - layout->children.back().lineStart));
  for (const auto& [part, type] : added) {
    if (overridden.count(part) || !parts.count(part)) continue;
    insertion += separator + OverrideText(layout->rootPrefix, part, type);
    overridden.insert(part);
  }
  if (drop.empty() && insertion.empty()) return std::nullopt;
  std::string out(xml);
  const size_t insertAt = layout->children.empty() ? layout->rootEnd : layout->children.back().end;
  out.insert(insertAt, insertion);
  for (auto it = drop.rbegin(); it != drop.rend(); ++it) out.erase((*it)->lineStart, (*it)->end - (*it)->lineStart);
  if (overridesDropped) *overridesDropped = drop.size();
  return out;
}

}  // namespace package
