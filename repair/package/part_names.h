// The package's vocabulary in one place: its three formats, the names of its two bookkeeping
// parts, the main part each format names by default, and the namespaces its bookkeeping parts
// and main parts are written in.
#pragma once

#include <string_view>

enum class OfficeFormat { Spreadsheet, Presentation, WordProcessing };

inline constexpr const char* kContentTypesPart = "[Content_Types].xml";
inline constexpr const char* kPackageRelationshipsPart = "_rels/.rels";
inline constexpr const char16_t* kContentTypesPart16 = u"[Content_Types].xml";
inline constexpr const char16_t* kPackageRelationshipsPart16 = u"_rels/.rels";

inline bool IsBookkeepingPart(std::string_view part) { return part == kPackageRelationshipsPart || part == kContentTypesPart; }

// The main part of a format's package where its relationships name none.
inline const char* MainPartName(OfficeFormat format) {
  switch (format) {
    case OfficeFormat::Spreadsheet: return "xl/workbook.xml";
    case OfficeFormat::Presentation: return "ppt/presentation.xml";
    case OfficeFormat::WordProcessing: break;
  }
  return "word/document.xml";
}

inline constexpr const char* kContentTypesNamespace = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr const char* kPackageRelationshipsNamespace = "http://schemas.openxmlformats.org/package/2006/relationships";
// The namespace of relationship ids in content parts (r:id), and the start of every relationship
// type Office defines ("…/relationships/officeDocument", "…/relationships/worksheet").
inline constexpr const char* kOfficeRelationshipsNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kOfficeRelationshipTypeBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline constexpr const char* kSpreadsheetNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
