// The content-type catalogue: part-name rules per format and the table of file extensions.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "repair/package/office_file.h"

namespace tinyxml2 {
class XMLElement;
}

enum class PackageFormat { Spreadsheet, Presentation, WordProcessing };

// A rule matches when the part name ("/" + relative path) contains key, case-sensitively.
struct PartContentRule {
  std::u16string_view key;
  std::string_view contentType;
};

// The rules of a format in the order they are tried.
const std::vector<PartContentRule>& PartCatalogue(PackageFormat format);

// The content type of the first matching rule, or none.
std::optional<std::string_view> FindPartContentType(PackageFormat format, std::u16string_view partName);

// Sets "ContentType" from the first matching rule. On a miss nothing is set and the format's
// miss text goes to out: none for spreadsheets, "unknow partname" for presentations,
// "unknow context type.\n" for word-processing documents.
void SetPartContentType(PackageFormat format, std::u16string_view partName, tinyxml2::XMLElement* element,
                        std::ostream& out);
void SetPartContentType(PackageFormat format, std::u16string_view partName, tinyxml2::XMLElement* element);

// Row codes of the extension table. "jpeg" is 0, so an unknown extension entered with it reads
// like "jpeg" from then on.
enum ExtensionRowCode : int32_t {
  kExtJpeg = 0, kExtJpg, kExtPng, kExtGif, kExtBmp, kExtXlsx, kExtBin, kExtEmf, kExtPptx, kExtXlsm,
  kExtSldm, kExtXls, kExtWmf, kExtXlsb, kExtPpt, kExtDocx, kExtPptm, kExtDoc, kExtDocm, kExtSldx,
  kExtTmp, kExtSvgXml, kExtVml
};

// The rows that InitExtensionCodes enters, in table order.
const std::vector<std::pair<std::u16string_view, int32_t>>& ExtensionTable();

// The "Default" content type for an extension whose row code is known; none where the row gives
// none. folderKind is "activeX", "printerSettings" or empty and matters only for "bin".
std::optional<std::string> DefaultContentType(int32_t code, std::u16string_view extension,
                                              std::u16string_view folderKind, DefaultTypeVariant variant);

// The main part's content type for a package named `path`, by its extension in any letter case:
// macro-enabled, template, add-in and slide-show variants each have their own, and Office
// refuses such a file whose main part is typed as the plain one. None for the plain kinds and
// for names of no Office variant.
std::optional<std::string_view> VariantMainContentType(std::u16string_view path);

// The content type of a package's macro project part ("xl/vbaProject.bin", ...).
inline constexpr const char* kVbaProjectContentType = "application/vnd.ms-office.vbaProject";

// Fixed texts of the two bookkeeping parts.
inline constexpr const char* kContentTypesNamespace = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr const char* kRelationshipsNamespace = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* kRelationshipsContentType = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr const char* kSpreadsheetMainType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline constexpr const char* kPresentationMainType =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
inline constexpr const char* kWordMainType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
