// Writers of the two bookkeeping parts: "[Content_Types].xml" per format and "_rels/.rels".
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>


#include <tinyxml2.h>

#include "port/file_io.h"
#include "port/files.h"
#include "port/text.h"
#include "repair/package/catalogue.h"
#include "repair/package/office_file.h"
#include "repair/package/printed_xml.h"
#include "repair/package/relationships.h"

namespace {

// A part that cannot be written is left missing: the repair goes on without it.
void SaveText(const std::string& text, const std::u16string& path) {
  FILE* file = port::OpenStdioFile(path, "wb");
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

bool Contains(std::u16string_view text, std::u16string_view part) { return text.find(part) != std::u16string_view::npos; }

bool ContainsAny(std::u16string_view text, const std::vector<std::u16string_view>& parts) {
  for (std::u16string_view part : parts) {
    if (Contains(text, part)) return true;
  }
  return false;
}

// The format differences of the content-types writer.
struct ContentTypesRules {
  OfficeFormat catalogue;
  std::vector<std::u16string_view> defaultRouteTexts;
  bool dropOleObjects;
  std::vector<std::u16string_view> folderKinds;
};

ContentTypesRules OfficeRules(OfficeFormat format) {
  return {format,
          {u"media", u"embeddings", u"activeX", u".rels", u"printerSettings", u".vml"}, true,
          {u"activeX", u"printerSettings"}};
}

const ContentTypesRules kWordRules = {OfficeFormat::WordProcessing,
                                      {u"media", u"embeddings", u"activeX", u".rels"}, false, {u"activeX"}};

// Custom XML data parts are plain XML that the fixed "xml" default already covers; their
// properties parts (itemProps) keep their own override.
bool IsCustomXmlDataPart(std::u16string_view entry) {
  constexpr std::u16string_view kData = u"customXml/item";
  constexpr std::u16string_view kProps = u"customXml/itemProps";
  return entry.substr(0, kData.size()) == kData && entry.substr(0, kProps.size()) != kProps &&
         entry.size() >= 4 && entry.substr(entry.size() - 4) == u".xml";
}

void WriteContentTypesPart(COfficeFile& file, const ContentTypesRules& rules) {
  tinyxml2::XMLDocument document;
  document.Parse(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)");
  tinyxml2::XMLElement* types = document.NewElement("Types");
  document.InsertEndChild(types);
  types->SetAttribute("xmlns", kContentTypesNamespace);

  auto addDefault = [&](const char* extension, const char* contentType) {
    tinyxml2::XMLElement* element = document.NewElement("Default");
    element->SetAttribute("Extension", extension);
    element->SetAttribute("ContentType", contentType);
    types->InsertEndChild(element);
  };
  addDefault("rels", kRelationshipsContentType);
  addDefault("xml", "application/xml");

  std::set<std::u16string> recordedExtensions;
  for (const std::u16string& entry : file.m_fileList) {
    if (!Contains(entry, u".")) continue;
    if (!ContainsAny(entry, rules.defaultRouteTexts)) {
      if (entry == kContentTypesPart16 || entry == u"Thumbs.db" || IsCustomXmlDataPart(entry)) continue;
      const std::u16string partName = u"/" + entry;
      tinyxml2::XMLElement* element = document.NewElement("Override");
      element->SetAttribute("PartName", port::ToUtf8(partName).c_str());
      if (entry.ends_with(u"/vbaProject.bin")) {
        // The macros stay: Office runs a macro-enabled package's project only when it is typed.
        element->SetAttribute("ContentType", kVbaProjectContentType);
      } else {
        SetPartContentType(rules.catalogue, partName, element);
        // A variant (macros, template, add-in, slide show) names its main part its own way.
        const char* type = element->Attribute("ContentType");
        if (type && (std::string_view(type) == kSpreadsheetMainType || std::string_view(type) == kPresentationMainType ||
                     std::string_view(type) == kWordMainType))
          if (auto variant = VariantMainContentType(file.m_sourcePath)) element->SetAttribute("ContentType", std::string(*variant).c_str());
      }
      types->InsertEndChild(element);
      continue;
    }
    if (Contains(entry, u".xml") || Contains(entry, u"rels")) continue;
    if (rules.dropOleObjects && Contains(entry, u"oleObject")) continue;
    std::u16string folderKind;
    for (std::u16string_view kind : rules.folderKinds) {
      if (Contains(entry, kind)) {
        folderKind.assign(kind);
        break;
      }
    }
    const std::u16string extension = entry.substr(entry.find(u'.') + 1);
    if (!recordedExtensions.insert(extension).second) continue;
    tinyxml2::XMLElement* element = document.NewElement("Default");
    element->SetAttribute("Extension", port::ToUtf8(extension).c_str());
    file.SetDefaultContentType(extension, folderKind, element, rules.catalogue);
    types->InsertEndChild(element);
  }
  SaveText(package::PrintXml(document, package::XmlLayout::Printed), file.m_workFolder + kContentTypesPart16);
}

// The main part as the listing found it: the standard name when it is there, else the first part
// that the catalogue gives the format's main content type, else the standard name.
std::u16string MainPartTarget(const COfficeFile& file) {
  const OfficeFormat format = file.Format();
  const std::u16string standardName = port::ToUtf16(MainPartName(format));
  if (format == OfficeFormat::WordProcessing) return standardName;
  const char* mainType = format == OfficeFormat::Spreadsheet ? kSpreadsheetMainType : kPresentationMainType;
  const ContentTypesRules rules = OfficeRules(format);
  const std::u16string* found = nullptr;
  for (const std::u16string& entry : file.m_fileList) {
    if (entry == standardName) return standardName;
    if (found != nullptr || !Contains(entry, u".") || ContainsAny(entry, rules.defaultRouteTexts)) continue;
    std::optional<std::string_view> type = FindPartContentType(format, u"/" + entry);
    if (type && *type == mainType) found = &entry;
  }
  return found != nullptr ? *found : standardName;
}

}  // namespace

void CExcelFile::WriteContentTypes() { WriteContentTypesPart(*this, OfficeRules(OfficeFormat::Spreadsheet)); }

void CPowerpoint::WriteContentTypes() { WriteContentTypesPart(*this, OfficeRules(OfficeFormat::Presentation)); }

void CWordFile::WriteContentTypes() { WriteContentTypesPart(*this, kWordRules); }

void COfficeFile::WriteRelationships() {
  std::vector<package::Relationship> relationships = {
      {"rId3", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties", "docProps/app.xml", ""},
      {"rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties", "docProps/core.xml", ""},
      {"rId1", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument", port::ToUtf8(MainPartTarget(*this)), ""},
  };
  // A folder of that name opens for reading too, yet is no part: only a regular file counts.
  if (port::RegularFileSize(m_workFolder + u"docProps/custom.xml")) {
    relationships.push_back(
        {"rId4", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties", "docProps/custom.xml", ""});
  }
  port::CreateDirectory(m_workFolder + u"_rels");
  SaveText(package::WriteRelationshipsXml(relationships, package::XmlLayout::Printed), m_workFolder + kPackageRelationshipsPart16);
}
