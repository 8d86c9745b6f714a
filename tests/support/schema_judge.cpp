/*
 * Judges one XML part in two stages: the tree is first reduced to what a consumer without
 * extensions would see, then validated against the Office schemas with libxml2. Both public entry
 * points that take XML share the same parse and reduction; one serialises the result, the other
 * validates it. The schemas are located and compiled on first use, and that outcome, good or bad,
 * is kept for the life of the process. Documents belong to whoever asked for them and must be
 * freed on each return path.
 */
#include "tests/support/schema_judge.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <mutex>
#include <set>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {
namespace {

constexpr const char* kMcNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// Namespaces whose root elements the compiled set declares.
const std::set<std::string>& JudgedRoots() {
  static const std::set<std::string> roots = {
      "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
      "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
      "http://schemas.openxmlformats.org/presentationml/2006/main",
      "http://schemas.openxmlformats.org/drawingml/2006/main",
  };
  return roots;
}

// Compares the namespace URI and not the prefix, since a part may bind any prefix to it. Nodes
// without a namespace carry a null pointer here.
bool IsMc(const xmlNs* ns) { return ns && ns->href && std::string(reinterpret_cast<const char*>(ns->href)) == kMcNs; }

std::string NsOf(const xmlNs* ns) { return ns && ns->href ? reinterpret_cast<const char*>(ns->href) : ""; }

// Parses untrusted text: no entities expanded, no DTD, no network.
xmlDocPtr ParseStrict(const std::string& xml) {
  // No recovery option is set, so text that isn't well-formed gives null, which callers must
  // handle. The options also silence libxml2's own printing of errors.
  return xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "part.xml", nullptr,
                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

// Applies Markup Compatibility to the element and its subtree, in place. The set is taken by
// value: a declaration reaches descendants through the recursive call but can't leak to siblings
// or back to the parent.
void Preprocess(xmlNodePtr element, std::set<std::string> ignorable) {
  // The element's own declaration applies to itself and everything under it.
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    if (!IsMc(a->ns) || std::string(reinterpret_cast<const char*>(a->name)) != "Ignorable") continue;
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
    std::istringstream prefixes(value ? reinterpret_cast<const char*>(value) : "");
    xmlFree(value);
    // The value is a list of prefixes separated by spaces, so "a b" gives two. Each is resolved to
    // its URI as seen from this element, because a prefix may be bound differently elsewhere; an
    // undeclared prefix is skipped.
    for (std::string prefix; prefixes >> prefix;) {
      xmlNsPtr ns = xmlSearchNs(element->doc, element, reinterpret_cast<const xmlChar*>(prefix.c_str()));
      if (ns) ignorable.insert(NsOf(ns));
    }
  }
  // A second pass, because an attribute of an ignorable namespace may stand before the Ignorable
  // attribute that names it. The next pointer is saved first, as xmlRemoveProp frees the
  // attribute. Attributes without a namespace stay.
  for (xmlAttrPtr a = element->properties; a;) {
    xmlAttrPtr next = a->next;
    if (IsMc(a->ns) || (a->ns && ignorable.count(NsOf(a->ns)))) xmlRemoveProp(a);
    a = next;
  }
  for (xmlNodePtr child = element->children; child;) {
    xmlNodePtr next = child->next;
    if (child->type != XML_ELEMENT_NODE) {
      child = next;
      continue;
    }
    if (IsMc(child->ns) && std::string(reinterpret_cast<const char*>(child->name)) == "AlternateContent") {
      xmlNodePtr fallback = nullptr;
      // Choice branches are dropped with the block, whatever they require; only a Fallback
      // survives. If there are several, the last one is used, and with none the whole block
      // disappears.
      for (xmlNodePtr c = child->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && IsMc(c->ns) && std::string(reinterpret_cast<const char*>(c->name)) == "Fallback")
          fallback = c;
      xmlNodePtr firstMoved = nullptr;
      if (fallback) {
        while (xmlNodePtr moved = fallback->children) {
          xmlUnlinkNode(moved);
          xmlAddPrevSibling(child, moved);
          if (!firstMoved) firstMoved = moved;
        }
      }
      xmlUnlinkNode(child);
      xmlFreeNode(child);
      // The fallback's children are judged as if they had always stood here.
      child = firstMoved ? firstMoved : next;
      continue;
    }
    // An ignorable element goes with everything under it; its children are not lifted into its
    // place.
    if (IsMc(child->ns) || (child->ns && ignorable.count(NsOf(child->ns)))) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else {
      Preprocess(child, ignorable);
    }
    child = next;
  }
}

// A null schema means compilation didn't succeed, and error then says why as far as libxml2
// reported it.
struct CompiledSchemas {
  xmlSchemaPtr schema = nullptr;
  std::string error;
};

// Appends one libxml2 message to the string behind sink. The limit is tested before appending, so
// the text can pass 2000 characters by one message and then stops growing.
void CollectError(void* sink, const xmlError* error) {
  auto* text = static_cast<std::string*>(sink);
  if (text->size() > 2000 || !error || !error->message) return;
  *text += "line " + std::to_string(error->line) + ": " + error->message;
}

// Compiles the schemas once, even with several threads asking. A failure is kept as well: setting
// the environment variable after the first call changes nothing.
const CompiledSchemas& Schemas() {
  static CompiledSchemas compiled;
  static std::once_flag once;
  std::call_once(once, [] {
    // One entry point for the three part schemas, wherever they are, and our own XML namespace
    // schema first, so that the imports without a location find it.
    const std::string folder = SchemaFolder();
    if (folder.empty()) {
      compiled.error = "the part schemas are not on this machine";
      return;
    }
    const std::string entry =
        "<xsd:schema xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"urn:sheetmend:tests:office\" "
        "elementFormDefault=\"qualified\">"
        "<xsd:import namespace=\"http://www.w3.org/XML/1998/namespace\" schemaLocation=\"" SHEETMEND_SCHEMA_DIR "/xml.xsd\"/>"
        "<xsd:import namespace=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" schemaLocation=\"" + folder + "/sml.xsd\"/>"
        "<xsd:import namespace=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" schemaLocation=\"" + folder + "/wml.xsd\"/>"
        "<xsd:import namespace=\"http://schemas.openxmlformats.org/presentationml/2006/main\" schemaLocation=\"" + folder + "/pml.xsd\"/>"
        "</xsd:schema>";
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewMemParserCtxt(entry.data(), static_cast<int>(entry.size()));
    // The cast covers the constness of the error parameter, which differs between libxml2
    // releases.
    xmlSchemaSetParserStructuredErrors(parser, reinterpret_cast<xmlStructuredErrorFunc>(CollectError), &compiled.error);
    compiled.schema = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
  });
  return compiled;
}

// Parses and reduces in one step. The caller owns the returned document; null means the text could
// not be parsed.
xmlDocPtr Compatible(const std::string& xml) {
  xmlDocPtr doc = ParseStrict(xml);
  if (doc && xmlDocGetRootElement(doc)) Preprocess(xmlDocGetRootElement(doc), {});
  return doc;
}

}  // namespace

std::string SchemaFolder() {
  // A folder counts only when all three entry schemas are in it. The error_code overload makes an
  // unreadable path a plain "no" instead of an exception.
  auto holds = [](const std::string& folder) {
    std::error_code ec;
    for (const char* name : {"sml.xsd", "wml.xsd", "pml.xsd"})
      if (!std::filesystem::is_regular_file(folder + "/" + name, ec)) return false;
    return true;
  };
  // A named folder that lacks one of the files is passed over silently, and the search goes on
  // with the built-in places.
  if (const char* named = std::getenv("SHEETMEND_PART_SCHEMAS"); named && *named && holds(named)) return named;
  for (const std::string folder : {std::string(SHEETMEND_SCHEMA_DIR), std::string(SHEETMEND_SHARED_SCHEMA_DIR)})
    if (holds(folder)) return folder;
  return "";
}

// Returns the reduced document as text, or "" when the input can't be parsed.
std::string ApplyMarkupCompatibility(const std::string& xml) {
  xmlDocPtr doc = Compatible(xml);
  if (!doc) return "";
  xmlChar* out = nullptr;
  int size = 0;
  xmlDocDumpMemory(doc, &out, &size);
  std::string text(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
  // The dump is a buffer allocated by libxml2, so it is released with xmlFree once copied into the
  // string.
  xmlFree(out);
  xmlFreeDoc(doc);
  return text;
}

// The schemas are checked before the text is parsed, so without them even malformed XML comes back
// as NotJudged and not Invalid.
SchemaJudgement JudgePart(const std::string& xml) {
  const CompiledSchemas& compiled = Schemas();
  if (!compiled.schema) return {SchemaVerdict::NotJudged, "the schemas did not compile: " + compiled.error};
  xmlDocPtr doc = Compatible(xml);
  if (!doc || !xmlDocGetRootElement(doc)) {
    if (doc) xmlFreeDoc(doc);
    return {SchemaVerdict::Invalid, "not well-formed XML"};
  }
  // Tested before validating, because a root the schemas don't declare, such as that of a
  // relationships part, would otherwise be reported as Invalid.
  if (!JudgedRoots().count(NsOf(xmlDocGetRootElement(doc)->ns))) {
    xmlFreeDoc(doc);
    return {SchemaVerdict::NotJudged, "no schema for this part's root"};
  }
  SchemaJudgement judgement;
  xmlSchemaValidCtxtPtr validator = xmlSchemaNewValidCtxt(compiled.schema);
  // Messages go straight into the result, so judgement must outlive the validator.
  xmlSchemaSetValidStructuredErrors(validator, reinterpret_cast<xmlStructuredErrorFunc>(CollectError), &judgement.errors);
  int rc = xmlSchemaValidateDoc(validator, doc);
  xmlSchemaFreeValidCtxt(validator);
  xmlFreeDoc(doc);
  judgement.verdict = rc == 0 ? SchemaVerdict::Valid : SchemaVerdict::Invalid;
  return judgement;
}

}  // namespace testsupport
