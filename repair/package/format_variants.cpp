// Repair of the two bookkeeping parts: each is checked, and rewritten only when it does not load.
#include <string>
#include <cstdio>
#include <optional>


#include <tinyxml2.h>

#include "port/file_io.h"
#include "port/files.h"
#include "port/text.h"
#include "repair/package/office_file.h"
#include "xml/well_formed.h"

namespace {

// A bookkeeping part is a few kilobytes; a damaged header can make the extraction write one of
// gigabytes (zero-filled), which must not be read into memory whole only to fail.
constexpr uint64_t kLargestLoadablePart = 64 * 1024 * 1024;

bool PartLoads(const std::u16string& path) {
  const std::optional<uint64_t> size = port::RegularFileSize(path);
  if (!size || *size > kLargestLoadablePart) return false;
  FILE* file = port::OpenStdioFile(path, "rb");
  if (file == nullptr) return false;
  tinyxml2::XMLDocument document;
  const bool loaded = document.LoadFile(file) == tinyxml2::XML_SUCCESS;
  std::fclose(file);
  // The salvage step judges every part with libxml2; a part must pass both, or one step would
  // keep what the next one drops.
  return loaded && xml::IsWellFormedXmlFile(port::NarrowPath(path));
}

template <typename Package>
void CheckPartOf(Package& package, const std::u16string& path) {
  if (PartLoads(path)) return;
  port::DeleteFile(path);
  if (path.find(u".rels") != std::u16string::npos) {
    package.WriteRelationships();
    package.m_rewritten.push_back(kPackageRelationshipsPart16);
  } else if (path.find(kContentTypesPart16) != std::u16string::npos) {
    package.WriteContentTypes();
    package.m_rewritten.push_back(kContentTypesPart16);
  }
}

}  // namespace

void CExcelFile::CheckPart(std::u16string path) { CheckPartOf(*this, path); }

void CPowerpoint::CheckPart(std::u16string path) { CheckPartOf(*this, path); }

void CWordFile::CheckPart(std::u16string path) { CheckPartOf(*this, path); }

int CExcelFile::Repair() {
  CheckPart(m_workFolder + kPackageRelationshipsPart16);
  CheckPart(m_workFolder + kContentTypesPart16);
  return 1;
}

// The same steps as the spreadsheet's; CheckPart is reached through the presentation's own slot.
int CPowerpoint::Repair() {
  CheckPart(m_workFolder + kPackageRelationshipsPart16);
  CheckPart(m_workFolder + kContentTypesPart16);
  return 1;
}

int CWordFile::Repair() {
  CheckPart(m_workFolder + kPackageRelationshipsPart16);
  CheckPart(m_workFolder + kContentTypesPart16);
  return 1;
}
