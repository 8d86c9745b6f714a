// The package object of one repair: working folder, source path, listing, extension table, and
// the three format classes that regenerate a package's two bookkeeping parts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ziplib/cratekit.h"

namespace tinyxml2 {
class XMLElement;
}

// Which "bin" row of the extension table applies.
enum class DefaultTypeVariant { Spreadsheet, WordProcessing };

class COfficeFile {
 public:
  COfficeFile() = default;
  COfficeFile(const COfficeFile&) = delete;
  COfficeFile& operator=(const COfficeFile&) = delete;
  virtual ~COfficeFile() = default;

  // Checks "_rels/.rels", then "[Content_Types].xml", and rewrites each one that does not load.
  virtual int Repair() = 0;

  // Enters the rows of the extension table; the factory calls it once.
  void InitExtensionCodes();

  // The code of an extension's row; an unknown extension is entered with the code of "jpeg".
  int32_t ExtensionCode(const std::u16string& extension);

  // Appends prefix + name of every entry below folder (which ends with "/") to m_fileList,
  // depth first, each folder before its contents. Links are listed, never entered.
  void ListFiles(std::u16string folder, std::u16string prefix);

  // Sets "ContentType" on a "Default" element from the extension table, or leaves it without.
  void SetDefaultContentType(const std::u16string& extension, const std::u16string& folderKind,
                             tinyxml2::XMLElement* element, DefaultTypeVariant variant);

  // Writes a new "_rels/.rels" into the working folder.
  void WriteRelationships();

  std::u16string m_workFolder;   // private temp path + "QUILLMOOR/"
  std::u16string m_sourcePath;   // the damaged package, as the factory received it
  std::string m_packedPath;      // the repaired package, once written (UTF-8)
  std::vector<std::u16string> m_fileList;           // relative paths, "/" separators
  std::vector<std::u16string> m_rewritten;          // bookkeeping parts Repair wrote anew, in order
  std::map<std::u16string, int32_t> m_extensionCodes;  // extension without its dot -> row code
};

class CExcelFile : public COfficeFile {
 public:
  int Repair() override;
  virtual void CheckPart(std::u16string path);
  void WriteContentTypes();
};

class CPowerpoint : public COfficeFile {
 public:
  int Repair() override;
  virtual void CheckPart(std::u16string path);
  void WriteContentTypes();
};

class CWordFile : public COfficeFile {
 public:
  int Repair() override;
  void CheckPart(std::u16string path);
  void WriteContentTypes();
};

// Chooses the class from the last four characters of path ("docx", "pptx", "xlsx", "XLSX"), and
// failing that from an extension of the Office Open XML family in any letter case
// (FindPackageExtension: "Book.Xlsx", "macros.xlsm", "Letter.DOTX"); prepares the private
// working folder and extracts the package into it. None when the extension is refused (nothing
// on disk is touched), when the working folder is not a private folder of ours (a link, someone
// else's, or no private temp path at all), or when extraction fails.
std::unique_ptr<COfficeFile> CreateOfficeFile(const std::u16string& path);
// The same in the private temp folder `tempPath` (ending with "/") instead of the program's.
std::unique_ptr<COfficeFile> CreateOfficeFile(const std::u16string& path, const std::u16string& tempPath);

// Whether the factory takes a file of this name (by its extension).
bool HasPackageExtension(const std::u16string& path);

// The name of the working folder inside the temp path.
inline constexpr char16_t kWorkFolderName[] = u"QUILLMOOR/";
