// What the structural salvage steps share for working on libxml2 trees: parsing (strict,
// no network), writing back, attribute access and walking elements, and a few text helpers.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstdlib>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "xml/markup.h"
#include "xml/names.h"
#include "xml/well_formed.h"

namespace xml {


// The options of every libxml2 parse of a part: no network, no entity substitution, no DTD
// loaded, and room for the cell texts over 10 MB and the drawings nested deeper than 256 levels
// that real workbooks hold (which libxml2's default limits would call damage). XML_PARSE_HUGE
// also lifts the limit on entity expansion, so every parse refuses a document type first.
inline constexpr int kUntrustedXmlOptions = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// A tree of a well-formed part. The check before it refuses a document type, and this parser
// stops on one too, before any declaration is read: with no DTD there is no entity to expand,
// so the raised limits (long texts, deep nesting) give no input a way to grow.
inline Doc Parse(std::string_view xml) {
  if (xml.size() > static_cast<size_t>(INT_MAX) || !xml::IsWellFormedXml(xml)) return nullptr;
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> context(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!context || !context->sax) return nullptr;
  context->sax->internalSubset = [](void* self, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlStopParser(static_cast<xmlParserCtxtPtr>(self));
  };
  Doc doc(xmlCtxtReadMemory(context.get(), xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kUntrustedXmlOptions));
  if (doc && (doc->intSubset || doc->extSubset)) return nullptr;
  return doc;
}

inline std::string Dump(xmlDoc* doc) {
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &buffer, &size, "UTF-8");
  std::string text(reinterpret_cast<const char*>(buffer), buffer ? static_cast<size_t>(size) : 0);
  xmlFree(buffer);
  return text;
}

inline const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

using xml::LocalName;

inline std::string Name(const xmlNode* node) { return node->name ? reinterpret_cast<const char*>(node->name) : ""; }

inline std::optional<std::string> Attribute(xmlNode* node, const char* name, const char* ns = nullptr) {
  xmlChar* value = ns ? xmlGetNsProp(node, X(name), X(ns)) : xmlGetNoNsProp(node, X(name));
  if (!value) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// Every element below `node` in document order. The visitor may change what it is shown but
// must not unlink or free any node: it collects them, and they are removed after the walk.
inline void ForEachElement(xmlNode* node, const std::function<void(xmlNode*)>& visit) {
  for (xmlNode* child = node ? node->children : nullptr; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    visit(child);
    ForEachElement(child, visit);
  }
}

inline void Remove(xmlNode* node) {
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

// Of `nodes`, those not inside another of them, in the same order: removing one frees what is
// inside it, so only these may be removed one after another.
inline std::vector<xmlNode*> Outermost(const std::vector<xmlNode*>& nodes) {
  const std::set<xmlNode*> all(nodes.begin(), nodes.end());
  std::vector<xmlNode*> out;
  for (xmlNode* node : nodes) {
    bool inside = false;
    for (xmlNode* up = node->parent; up && !inside; up = up->parent) inside = all.count(up) > 0;
    if (!inside) out.push_back(node);
  }
  return out;
}

inline std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The folder of a package part name, with its trailing "/" ("" for a part at the root).
inline std::string PartFolder(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

inline std::string RelativeTarget(std::string_view sourcePart, const std::string& part) {
  std::string folder = PartFolder(sourcePart);
  if (part.compare(0, folder.size(), folder) == 0) return part.substr(folder.size());
  return "/" + part;
}

}  // namespace xml
