// The presentation part is a list of parts plus the slide and notes sizes; everything a reader
// needs besides lives in the masters and slides, so a list written from the parts present opens.
#include "repair/salvage/presentation_rebuild.h"

#include <libxml/xmlwriter.h>

#include <algorithm>
#include <map>
#include <regex>

#include "repair/package/part_names.h"

namespace salvage {
namespace {

constexpr const char* kPresentationNs = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr const char* kDrawingNs = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr const char* kMainPart = "ppt/presentation.xml";

// Members of a numbered family ("ppt/slides/slide" -> slide1.xml, slide2.xml, ...) in number order.
std::vector<std::string> Members(const std::set<std::string>& parts, const std::string& prefix) {
  std::vector<std::pair<unsigned long, std::string>> found;
  for (const std::string& part : parts) {
    if (!part.starts_with(prefix) || !part.ends_with(".xml")) continue;
    std::string digits = part.substr(prefix.size(), part.size() - prefix.size() - 4);
    if (digits.empty() || digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    found.push_back({std::stoul(digits), part});
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> members;
  for (auto& [n, part] : found) members.push_back(part);
  return members;
}

// Whether a master's shapes reach past the 4:3 width (9144000 EMU).
bool WiderThanFourThree(std::string_view master) {
  static const std::regex offset(R"re(<a:off x="(-?\d{1,12})"[^>]*/>\s*<a:ext cx="(\d{1,12})")re");
  long long widest = 0;
  for (std::cregex_iterator it(master.data(), master.data() + master.size(), offset), end; it != end; ++it)
    widest = std::max(widest, std::stoll((*it)[1].str()) + std::stoll((*it)[2].str()));
  return widest > 9144000;
}

}  // namespace

std::optional<RebuiltPresentation> RebuildPresentation(const std::set<std::string>& parts, const std::vector<package::Relationship>& relationships,
                                                       std::optional<std::string_view> masterXml) {
  const std::vector<std::string> masters = Members(parts, "ppt/slideMasters/slideMaster");
  if (masters.empty()) return std::nullopt;
  const std::vector<std::string> notesMasters = Members(parts, "ppt/notesMasters/notesMaster");
  const std::vector<std::string> slides = Members(parts, "ppt/slides/slide");

  std::map<std::string, std::string> idOf;  // part -> relationship id that survived
  package::RelationshipIds used;
  for (const package::Relationship& r : relationships) {
    used.Use(r.id);
    if (r.targetMode != "External") idOf.emplace(package::ResolveTarget(kMainPart, r.target), r.id);
  }
  auto id = [&](const std::string& part) {
    auto it = idOf.find(part);
    if (it != idOf.end()) return it->second;
    return used.Next();
  };

  RebuiltPresentation rebuilt;
  rebuilt.slides = slides.size();
  // The shapes that tell the size come early in a master; a bounded look keeps the search cheap.
  rebuilt.wide = masterXml && WiderThanFourThree(masterXml->substr(0, 1 << 20));
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
  auto X = [](const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); };
  xmlTextWriterStartDocument(w, "1.0", "UTF-8", "yes");
  xmlTextWriterStartElement(w, X("p:presentation"));
  xmlTextWriterWriteAttribute(w, X("xmlns:a"), X(kDrawingNs));
  xmlTextWriterWriteAttribute(w, X("xmlns:r"), X(kOfficeRelationshipsNamespace));
  xmlTextWriterWriteAttribute(w, X("xmlns:p"), X(kPresentationNs));
  xmlTextWriterStartElement(w, X("p:sldMasterIdLst"));
  // Master ids share their range with the layout ids inside the masters: the top of the range
  // keeps clear of those, which producers count up from its bottom.
  unsigned long masterId = 4000000000ul;
  for (const std::string& m : masters) {
    xmlTextWriterStartElement(w, X("p:sldMasterId"));
    xmlTextWriterWriteAttribute(w, X("id"), X(std::to_string(masterId++)));
    xmlTextWriterWriteAttribute(w, X("r:id"), X(id(m)));
    xmlTextWriterEndElement(w);
  }
  xmlTextWriterEndElement(w);
  if (!notesMasters.empty()) {
    xmlTextWriterStartElement(w, X("p:notesMasterIdLst"));
    xmlTextWriterStartElement(w, X("p:notesMasterId"));
    xmlTextWriterWriteAttribute(w, X("r:id"), X(id(notesMasters.front())));
    xmlTextWriterEndElement(w);
    xmlTextWriterEndElement(w);
  }
  if (!slides.empty()) {
    xmlTextWriterStartElement(w, X("p:sldIdLst"));
    unsigned long slideId = 256;
    for (const std::string& s : slides) {
      xmlTextWriterStartElement(w, X("p:sldId"));
      xmlTextWriterWriteAttribute(w, X("id"), X(std::to_string(slideId++)));
      xmlTextWriterWriteAttribute(w, X("r:id"), X(id(s)));
      xmlTextWriterEndElement(w);
    }
    xmlTextWriterEndElement(w);
  }
  xmlTextWriterStartElement(w, X("p:sldSz"));
  xmlTextWriterWriteAttribute(w, X("cx"), X(rebuilt.wide ? "12192000" : "9144000"));
  xmlTextWriterWriteAttribute(w, X("cy"), X("6858000"));
  if (!rebuilt.wide) xmlTextWriterWriteAttribute(w, X("type"), X("screen4x3"));
  xmlTextWriterEndElement(w);
  xmlTextWriterStartElement(w, X("p:notesSz"));
  xmlTextWriterWriteAttribute(w, X("cx"), X("6858000"));
  xmlTextWriterWriteAttribute(w, X("cy"), X("9144000"));
  xmlTextWriterEndElement(w);
  xmlTextWriterEndDocument(w);
  xmlFreeTextWriter(w);
  rebuilt.xml.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return rebuilt;
}

}  // namespace salvage
