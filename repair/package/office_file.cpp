// The package object, its extension table and the factory with its private working folder.
#include "repair/package/office_file.h"

#include <string>


#include <tinyxml2.h>

#include "port/temp_path.h"
#include "port/text.h"
#include "repair/package/catalogue.h"
#include "repair/package/package_kind.h"
#include "repair/package/work_tree.h"
#include "ziplib/cratekit.h"

void COfficeFile::InitExtensionCodes() {
  for (const auto& [extension, code] : ExtensionTable()) m_extensionCodes.emplace(extension, code);
}

int32_t COfficeFile::ExtensionCode(const std::u16string& extension) {
  return m_extensionCodes.try_emplace(extension, kExtJpeg).first->second;
}

void COfficeFile::SetDefaultContentType(const std::u16string& extension, const std::u16string& folderKind,
                                        tinyxml2::XMLElement* element, DefaultTypeVariant variant) {
  if (std::optional<std::string> type = DefaultContentType(ExtensionCode(extension), extension, folderKind, variant)) {
    element->SetAttribute("ContentType", type->c_str());
  }
}

namespace {

// The working folder must be a real folder of ours that nobody else can enter: one planted by
// someone else, or a link in its place, would have every repair empty what it points to.
bool PreparePrivateWorkFolder(const std::u16string& workFolder) {
  return port::PreparePrivateFolder(workFolder);
}

std::unique_ptr<COfficeFile> MakeForKind(PackageKind kind) {
  switch (kind) {
    case PackageKind::Document: return std::make_unique<CWordFile>();
    case PackageKind::Presentation: return std::make_unique<CPowerpoint>();
    case PackageKind::Workbook: return std::make_unique<CExcelFile>();
  }
  return nullptr;
}

std::unique_ptr<COfficeFile> MakeForExtension(const std::u16string& path) {
  const std::u16string tail = path.size() <= 4 ? path : path.substr(path.size() - 4);
  if (tail == u"docx") return std::make_unique<CWordFile>();
  if (tail == u"pptx") return std::make_unique<CPowerpoint>();
  if (tail == u"xlsx" || tail == u"XLSX") return std::make_unique<CExcelFile>();
  // Past the exact four letters: the macro-enabled, template, add-in and slide-show members of
  // the family, and every extension in the letter case people happen to give it ("Book.Xlsx").
  if (const PackageExtension* member = FindPackageExtension(std::u16string_view(path))) return MakeForKind(member->kind);
  return nullptr;
}

}  // namespace

bool HasPackageExtension(const std::u16string& path) { return MakeForExtension(path) != nullptr; }

std::unique_ptr<COfficeFile> CreateOfficeFile(const std::u16string& path) { return CreateOfficeFile(path, port::GetTempPath()); }

std::unique_ptr<COfficeFile> CreateOfficeFile(const std::u16string& path, const std::u16string& tempPath) {
  std::unique_ptr<COfficeFile> file = MakeForExtension(path);
  if (!file) return nullptr;
  file->InitExtensionCodes();

  if (tempPath.empty()) return nullptr;  // never fall back to a folder relative to wherever we run
  file->m_workFolder = tempPath + kWorkFolderName;
  if (!PreparePrivateWorkFolder(file->m_workFolder)) return nullptr;
  DeleteFolderContents(file->m_workFolder);

  file->m_sourcePath = path;
  if (!decompress(file->m_sourcePath.c_str(), file->m_workFolder.c_str())) return nullptr;
  return file;
}
