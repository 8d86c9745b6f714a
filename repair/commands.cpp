// The repair commands behind the native-function table and the command line.
#include "repair/commands.h"


#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "port/copy_file.h"
#include "port/file_attributes.h"
#include "port/files.h"
#include "port/text.h"
#include "repair/package/office_file.h"
#include "repair/package/work_tree.h"
#include "repair/repair_package.h"
#include "repair/saved_package_name.h"

namespace {

// The session of the window: the package object of the last repair (its working folder is what
// Save packs) and what that repair did.
std::unique_ptr<COfficeFile> g_officeFile;
RepairOutcome g_lastOutcome;

// The repaired package in the data folder is kept hidden; a hidden file copied out becomes a
// plain archived one.
void ToggleHiddenAttribute(const std::u16string& path) {
  uint32_t attributes = port::GetFileAttributes(path);
  if (attributes == port::INVALID_FILE_ATTRIBUTES) return;
  if (attributes & port::FILE_ATTRIBUTE_HIDDEN)
    port::SetFileAttributes(path, port::FILE_ATTRIBUTE_ARCHIVE);
  else
    port::SetFileAttributes(path, attributes | port::FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace

const std::vector<std::string>& CurrentSummaryLines() { return g_lastOutcome.summary; }

int WordRecovery(const std::u16string& argument) {
  if (argument == u"progress") return std::rand() % 60 + 1;
  if (argument == u"chart") return std::rand() % 20;
  try {
    g_lastOutcome = {};
    if (g_officeFile) {
      DeleteFolderContents(g_officeFile->m_workFolder);
      g_officeFile.reset();
    }
    RepairRun run = RepairPackage(argument);
    g_lastOutcome = std::move(run.outcome);
    switch (g_lastOutcome.result) {
      case RepairResult::Repaired:
        g_officeFile = std::move(run.file);
        return 1;
      case RepairResult::NotAPackage:
        return 2;
      default:
        // Nothing that opens can be made: no package is offered as repaired.
        return 0;
    }
  } catch (...) {
    return 0;
  }
}

int SaveFilePath(const std::u16string& argument) {
  if (argument == u"progress") return std::rand() % 60;
  if (argument == u"chart") {
    std::rand();
    return std::rand() % 5 + 5;
  }
  try {
    if (!g_officeFile) return 0;
    if (!PackRepairedPackage(*g_officeFile, port::NarrowPath(argument))) return 0;
    ToggleHiddenAttribute(argument);
    return 1;
  } catch (...) {
    return 0;
  }
}

int CopyRepairFile(const std::u16string& source, const std::u16string& destination) {
  if (source.empty() || destination.empty()) return 0;
  if (!port::CopyFile(source, destination, false)) return 0;
  ToggleHiddenAttribute(destination);
  return 1;
}

int CreateFolderDir(const std::u16string& path) {
  // The data folder keeps repaired copies of the user's documents: private to the user.
  return port::CreateDirectory(path, 0700) ? 1 : 0;
}

void Close(const std::optional<std::u16string>& folder) {
  if (g_officeFile) DeleteFolderContents(g_officeFile->m_workFolder);
  // The package object without its extracted parts would pack an empty folder.
  g_officeFile.reset();
  if (folder) DeleteArchivedFiles(*folder, IsSavedPackageName);
}
