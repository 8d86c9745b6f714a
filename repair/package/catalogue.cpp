// Catalogue tables: part-name rules of the three formats and the extension table.
#include "repair/package/catalogue.h"

#include <iostream>

#include <tinyxml2.h>

#include "port/text.h"
#include "repair/package/package_kind.h"

namespace {

// Rows 1 and 2 of the spreadsheet table are its own; rows 3 to 27 are shared with presentations.
const PartContentRule kSpreadsheetHead[] = {
    {u"workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"},
    {u"/xl/worksheets/sheet", "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"},
};

const PartContentRule kSharedRows[] = {
    {u"styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"},
    {u"app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml"},
    {u"core.xml", "application/vnd.openxmlformats-package.core-properties+xml"},
    {u"custom.xml", "application/vnd.openxmlformats-officedocument.custom-properties+xml"},
    {u"theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"},
    {u"/xl/sharedStrings", "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"},
    {u"/xl/pivotTables/pivotTable", "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotTable+xml"},
    {u"/xl/pivotCache/pivotCacheDefinition",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml"},
    {u"/xl/pivotCache/pivotCacheRecords",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheRecords+xml"},
    {u"/xl/tables/table", "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml"},
    {u"/xl/drawings/drawing", "application/vnd.openxmlformats-officedocument.drawing+xml"},
    {u"/xl/diagrams/layout", "application/vnd.openxmlformats-officedocument.drawingml.diagramLayout+xml"},
    {u"/xl/diagrams/quickStyle", "application/vnd.openxmlformats-officedocument.drawingml.diagramStyle+xml"},
    {u"/xl/diagrams/data", "application/vnd.openxmlformats-officedocument.drawingml.diagramData+xml"},
    {u"/xl/diagrams/colors", "application/vnd.openxmlformats-officedocument.drawingml.diagramColors+xml"},
    {u"/xl/charts/chart", "application/vnd.openxmlformats-officedocument.drawingml.chart+xml"},
    {u"/xl/charts/style", "application/vnd.ms-office.chartstyle+xml"},
    {u"/xl/charts/colors", "application/vnd.ms-office.chartcolorstyle+xml"},
    {u"/customXml/itemProps", "application/vnd.openxmlformats-officedocument.customXmlProperties+xml"},
    {u"/xl/calcChain", "application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"},
    {u"/xl/queryTables/queryTable", "application/vnd.openxmlformats-officedocument.spreadsheetml.queryTable+xml"},
    {u"/xl/connections", "application/vnd.openxmlformats-officedocument.spreadsheetml.connections+xml"},
    {u"/xl/diagrams/drawing", "application/vnd.ms-office.drawingml.diagramDrawing+xml"},
    {u"/xl/externalLinks/externalLink",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml"},
    {u"/xl/comments", "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"},
};

const PartContentRule kPresentationHead[] = {
    {u"/ppt/presentation", "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"},
    {u"/ppt/presProps", "application/vnd.openxmlformats-officedocument.presentationml.presProps+xml"},
    {u"/ppt/tableStyles", "application/vnd.openxmlformats-officedocument.presentationml.tableStyles+xml"},
    {u"/ppt/viewProps", "application/vnd.openxmlformats-officedocument.presentationml.viewProps+xml"},
    {u"/ppt/slideLayouts/slideLayout",
     "application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml"},
    {u"/ppt/slideMasters/slideMaster",
     "application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml"},
    {u"/ppt/slides/slide", "application/vnd.openxmlformats-officedocument.presentationml.slide+xml"},
    {u"/ppt/theme/theme", "application/vnd.openxmlformats-officedocument.theme+xml"},
};

const PartContentRule kPresentationTail[] = {
    {u"/ppt/notesMasters/notesMaster",
     "application/vnd.openxmlformats-officedocument.presentationml.notesMaster+xml"},
};

const PartContentRule kWordProcessing[] = {
    {u"document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"},
    {u"styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"},
    {u"app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml"},
    {u"core.xml", "application/vnd.openxmlformats-package.core-properties+xml"},
    {u"numbering.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"},
    {u"settings.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"},
    {u"fontTable.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml"},
    {u"webSettings.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.webSettings+xml"},
    {u"theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml"},
    {u"footnotes.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"},
    {u"endnotes.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml"},
    {u"itemProps1.xml", "application/vnd.openxmlformats-officedocument.customXmlProperties+xml"},
    {u"stylesWithEffects.xml", "application/vnd.ms-word.stylesWithEffects+xml"},
    {u"/word/charts/chart", "application/vnd.openxmlformats-officedocument.drawingml.chart+xml"},
    {u"/word/header", "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"},
    {u"/word/footer", "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"},
    {u"/word/diagrams/quickStyle", "application/vnd.openxmlformats-officedocument.drawingml.diagramStyle+xml"},
    {u"/word/diagrams/colors", "application/vnd.openxmlformats-officedocument.drawingml.diagramColors+xml"},
    {u"/word/diagrams/data", "application/vnd.openxmlformats-officedocument.drawingml.diagramData+xml"},
    {u"/word/diagrams/layout", "application/vnd.openxmlformats-officedocument.drawingml.diagramLayout+xml"},
    {u"/word/people.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.people+xml"},
    {u"custom.xml", "application/vnd.openxmlformats-officedocument.custom-properties+xml"},
    {u"/word/comments.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"},
    {u"/word/commentsIds.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.commentsIds+xml"},
    {u"/word/commentsExtended.xml",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.commentsExtended+xml"},
    {u"/word/charts/colors", "application/vnd.ms-office.chartcolorstyle+xml"},
    {u"/word/charts/style", "application/vnd.ms-office.chartstyle+xml"},
    {u"/word/diagrams/drawing", "application/vnd.ms-office.drawingml.diagramDrawing+xml"},
};

template <size_t N>
void Append(std::vector<PartContentRule>& rules, const PartContentRule (&rows)[N]) {
  rules.insert(rules.end(), rows, rows + N);
}

std::vector<PartContentRule> BuildCatalogue(PackageFormat format) {
  std::vector<PartContentRule> rules;
  switch (format) {
    case PackageFormat::Spreadsheet:
      Append(rules, kSpreadsheetHead);
      Append(rules, kSharedRows);
      break;
    case PackageFormat::Presentation:
      Append(rules, kPresentationHead);
      Append(rules, kSharedRows);
      Append(rules, kPresentationTail);
      break;
    case PackageFormat::WordProcessing:
      Append(rules, kWordProcessing);
      break;
  }
  return rules;
}

// "svg" and "jpg" are the only extensions whose media type differs from their own text.
std::string ImageType(std::u16string_view extension) {
  if (extension == u"svg") return "image/svg+xml";
  if (extension == u"jpg") return "image/jpeg";
  return "image/" + port::ToUtf8(extension);
}

}  // namespace

const std::vector<PartContentRule>& PartCatalogue(PackageFormat format) {
  static const std::vector<PartContentRule> spreadsheet = BuildCatalogue(PackageFormat::Spreadsheet);
  static const std::vector<PartContentRule> presentation = BuildCatalogue(PackageFormat::Presentation);
  static const std::vector<PartContentRule> wordProcessing = BuildCatalogue(PackageFormat::WordProcessing);
  switch (format) {
    case PackageFormat::Presentation: return presentation;
    case PackageFormat::WordProcessing: return wordProcessing;
    case PackageFormat::Spreadsheet: break;
  }
  return spreadsheet;
}

std::optional<std::string_view> FindPartContentType(PackageFormat format, std::u16string_view partName) {
  for (const PartContentRule& rule : PartCatalogue(format)) {
    if (partName.find(rule.key) != std::u16string_view::npos) return rule.contentType;
  }
  return std::nullopt;
}

void SetPartContentType(PackageFormat format, std::u16string_view partName, tinyxml2::XMLElement* element,
                        std::ostream& out) {
  if (std::optional<std::string_view> type = FindPartContentType(format, partName)) {
    element->SetAttribute("ContentType", std::string(*type).c_str());
    return;
  }
  if (format == PackageFormat::Presentation) out << "unknow partname";
  if (format == PackageFormat::WordProcessing) out << "unknow context type.\n";
}

void SetPartContentType(PackageFormat format, std::u16string_view partName, tinyxml2::XMLElement* element) {
  SetPartContentType(format, partName, element, std::cout);
}

std::optional<std::string_view> VariantMainContentType(std::u16string_view path) {
  const PackageExtension* member = FindPackageExtension(path);
  if (!member || member->variantMainType.empty()) return std::nullopt;
  return member->variantMainType;
}

const std::vector<std::pair<std::u16string_view, int32_t>>& ExtensionTable() {
  static const std::vector<std::pair<std::u16string_view, int32_t>> rows = {
      {u"jpeg", kExtJpeg}, {u"jpg", kExtJpg},   {u"png", kExtPng},   {u"gif", kExtGif},
      {u"bmp", kExtBmp},   {u"xlsx", kExtXlsx}, {u"bin", kExtBin},   {u"emf", kExtEmf},
      {u"pptx", kExtPptx}, {u"xlsm", kExtXlsm}, {u"sldm", kExtSldm}, {u"xls", kExtXls},
      {u"wmf", kExtWmf},   {u"xlsb", kExtXlsb}, {u"ppt", kExtPpt},   {u"docx", kExtDocx},
      {u"pptm", kExtPptm}, {u"doc", kExtDoc},   {u"docm", kExtDocm}, {u"sldx", kExtSldx},
      {u"tmp", kExtTmp},   {u"svg+xml", kExtSvgXml}, {u"vml", kExtVml},
  };
  return rows;
}

std::optional<std::string> DefaultContentType(int32_t code, std::u16string_view extension,
                                              std::u16string_view folderKind, DefaultTypeVariant variant) {
  switch (code) {
    case kExtXlsx: return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    case kExtBin:
      if (folderKind == u"activeX") return "application/vnd.ms-office.activeX";
      if (variant == DefaultTypeVariant::WordProcessing) return "application/vnd.openxmlformats-officedocument.oleObject";
      if (folderKind == u"printerSettings")
        return "application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings";
      return std::nullopt;
    case kExtEmf:
    case kExtWmf: return "image/x-" + port::ToUtf8(extension);
    case kExtPptx: return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    case kExtXlsm: return "application/vnd.ms-excel.sheet.macroEnabled.12";
    case kExtSldm: return "application/vnd.ms-powerpoint.slide.macroEnabled.12";
    case kExtXls: return "application/vnd.ms-excel";
    case kExtXlsb: return "application/vnd.ms-excel.sheet.binary.macroEnabled.12";
    case kExtDocx: return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    case kExtPptm: return "application/vnd.ms-powerpoint.presentation.macroEnabled.12";
    case kExtDoc: return "application/msword";
    case kExtDocm: return "application/vnd.ms-word.document.macroEnabled.12";
    case kExtSldx: return "application/vnd.openxmlformats-officedocument.presentationml.slide";
    case kExtTmp: return "image/png";
    case kExtPpt:
    case kExtSvgXml:
    case kExtVml: return std::nullopt;
    default: return ImageType(extension);
  }
}
